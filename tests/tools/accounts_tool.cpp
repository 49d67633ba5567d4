// Writes and reads the application's account and state files for the real-window
// tests, through the same code the application uses.
//   accounts_tool write PATH NAME KEY SECRET live|testnet SYMBOL INTERVAL
//   accounts_tool dump PATH            prints each account's identity and chart
//                                      (name, keys, testnet flag, symbol, interval, watch list)
//   accounts_tool is-scrambled PATH    exit 0 when the file is scrambled
//   accounts_tool app-state PATH INDEX writes an app_state.txt selecting account INDEX
//   accounts_tool active PATH          prints the active account index of app_state.txt
#include "core/accounts.h"
#include "core/app_state.h"
#include "core/atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


namespace {

int usage()
{
    std::fprintf(stderr, "usage: accounts_tool write|dump|is-scrambled|app-state|active ...\n");
    return 2;
}

bool read_file(const char* path, std::string& bytes) { return AtomicFile::read(path, bytes); }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    const char* path = argv[2];
    std::string bytes;
    if (cmd == "write" && argc == 9) {
        Account a;
        a.name = argv[3];
        a.api_key = argv[4];
        a.api_secret = argv[5];
        a.testnet = std::strcmp(argv[6], "testnet") == 0;
        a.symbol = argv[7];
        a.interval = argv[8];
        return AtomicFile::write(path, EncodeAccountsFile({a}, ScrambleKey()), AtomicFile::Mode::Private) ? 0 : 1;
    }
    if (cmd == "dump") {
        if (!read_file(path, bytes))
            return 1;
        auto list = DecodeAccountsFile(bytes, ScrambleKey());
        if (list.empty())
            return 1;
        // View settings the application adds while running (grouping steps picked
        // by the market tab, filters) are not part of what must survive a run.
        for (const Account& a : list) {
            std::printf("%s|%s|%s|%d|%s|%s|", a.name.c_str(), a.api_key.c_str(), a.api_secret.c_str(),
                        a.testnet ? 1 : 0, a.symbol.c_str(), a.interval.c_str());
            for (const auto& symbol : a.watch_list)
                std::printf("%s,", symbol.c_str());
            std::printf("\n");
        }
        return 0;
    }
    if (cmd == "is-scrambled")
        return read_file(path, bytes) && !LooksLikePlainAccountsFile(bytes) ? 0 : 1;
    if (cmd == "app-state" && argc == 4) {
        AppState state;
        state.active_account = std::atoi(argv[3]);
        return SaveAppStateTo(path, state, 1.0f) ? 0 : 1;
    }
    if (cmd == "active") {
        AppState state;
        if (!LoadAppStateFrom(path, state))
            return 1;
        std::printf("%d\n", state.active_account);
        return 0;
    }
    return usage();
}
