// Writes and reads the application's account and state files for the real-window
// tests, through the same code the application uses.
//   accounts_tool write PATH NAME KEY SECRET live|testnet SYMBOL INTERVAL [NAME KEY ... INTERVAL]...
//                                      one account per group of six
//   accounts_tool damage PATH FROM TO  replaces the first FROM in the unscrambled text
//                                      by TO and scrambles it again as it was
//   accounts_tool dump PATH            prints each account's identity and chart
//                                      (name, keys, testnet flag, symbol, interval, watch list)
//   accounts_tool is-scrambled PATH    exit 0 when the file is scrambled
//   accounts_tool app-state PATH INDEX [SPAN INTERVAL]
//                                      writes an app_state.txt selecting account INDEX,
//                                      with the chart's stored span (seconds) and interval
//   accounts_tool active PATH          prints the active account index of app_state.txt
#include "core/accounts.h"
#include "core/app_state.h"
#include "core/atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    if (cmd == "write" && argc >= 9 && (argc - 3) % 6 == 0) {
        std::vector<Account> list;
        for (int i = 3; i < argc; i += 6) {
            Account a;
            a.name = argv[i];
            a.api_key = argv[i + 1];
            a.api_secret = argv[i + 2];
            a.testnet = std::strcmp(argv[i + 3], "testnet") == 0;
            a.symbol = argv[i + 4];
            a.interval = argv[i + 5];
            list.push_back(a);
        }
        return AtomicFile::write(path, EncodeAccountsFile(list, ScrambleKey()), AtomicFile::Mode::Private) ? 0 : 1;
    }
    if (cmd == "damage" && argc == 5) {
        if (!read_file(path, bytes))
            return 1;
        const bool plain = LooksLikePlainAccountsFile(bytes);
        if (!plain)
            XorData(bytes, ScrambleKey());
        const size_t at = bytes.find(argv[3]);
        if (at == std::string::npos)
            return 1;
        bytes.replace(at, std::strlen(argv[3]), argv[4]);
        if (!plain)
            XorData(bytes, ScrambleKey());
        return AtomicFile::write(path, bytes, AtomicFile::Mode::Private) ? 0 : 1;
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
    if (cmd == "app-state" && (argc == 4 || argc == 6)) {
        AppState state;
        state.active_account = std::atoi(argv[3]);
        if (argc == 6) {
            state.chart_span = std::atof(argv[4]);
            state.interval = argv[5];
        }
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
