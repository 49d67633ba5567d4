// Reads the accounts files of two data folders for scripts/move-old-data.sh, as the
// program reads them (the scramble key from ZELKMAR_SCRAMBLE_KEY, else the built-in
// one), so a script never has to undo the scrambling itself. Prints nothing of the
// files: they hold API keys.
//   account_lists same FILE FILE   exit 0 when both hold the same accounts (every
//                                  field but the keys' secrecy compared), 1 when
//                                  they differ, 2 when either cannot be read whole.
// A missing file holds no accounts.
#include "core/accounts.h"
#include "core/atomic_file.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The accounts of a file; nothing when it is there but cannot be read whole.
std::optional<std::vector<Account>> accounts_of(const char* path)
{
    std::string bytes;
    const AtomicFile::ReadOutcome outcome = AtomicFile::read_file(path, bytes);
    if (outcome.missing())
        return std::vector<Account>{};
    if (!outcome.read())
        return std::nullopt;
    AccountsReadResult read = ReadAccountsFile(std::move(bytes), ScrambleKey());
    if (!read.complete)
        return std::nullopt;
    return read.accounts;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "same") != 0) {
        std::fprintf(stderr, "usage: account_lists same FILE FILE\n");
        return 2;
    }
    const auto first = accounts_of(argv[2]);
    const auto second = accounts_of(argv[3]);
    if (!first || !second)
        return 2;
    return *first == *second ? 0 : 1;
}
