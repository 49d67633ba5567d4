#include "core/accounts.h"

#include "core/atomic_file.h"
#include "core/text_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

bool IsSafeAccountName(std::string_view name)
{
    // A leading '.' would hide the file or name "." / ".."; without a path
    // separator a ".." inside a name cannot leave the folder.
    if (name.empty() || name.front() == '.')
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// ---- Scrambling -------------------------------------------------------------

void XorData(std::string& data, std::string_view key)
{
    if (key.empty())
        return;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
}

const std::string& ScrambleKey()
{
    static const std::string key = [] {
        const char* env = std::getenv("ZELKMAR_SCRAMBLE_KEY");
        return std::string(env && *env ? std::string_view(env) : kDefaultScrambleKey);
    }();
    return key;
}

// ---- data.bin format ----------------------------------------------------------

namespace {

// A text field must stay on its own line, or every later line of the file shifts.
void append_line(std::string& out, std::string_view field)
{
    for (char c : field) {
        if (c != '\n' && c != '\r')
            out += c;
    }
    out += '\n';
}

std::string step_text(double step)
{
    char buf[512];
    // "nan" or "inf" could not be read back and would end the parsing of the file.
    std::snprintf(buf, sizeof buf, "%f", std::isfinite(step) ? step : 0.0);
    return buf;
}

void read_view_settings(TextReader& in, Account& a, int version)
{
    std::string line;
    if (in.line(a.symbol))
        in.line(a.interval);
    int count = 0;
    if (in.count(count, kMaxWatchListSymbols)) {
        a.watch_list.clear();
        in.skip_rest_of_line();
        for (int i = 0; i < count && in.line(line); ++i) {
            if (!line.empty())
                a.watch_list.push_back(line);
        }
    }
    int barman = 0, level = 0;
    if (in.number(barman) && in.number(level)) {
        a.barman_view = barman != 0;
        a.prism_log_level = level;
    }
    int run = 0, stop = 0, cancel = 0;
    if (in.number(run) && in.number(stop) && in.number(cancel)) {
        a.dont_ask_run = run != 0;
        a.dont_ask_stop = stop != 0;
        a.dont_ask_cancel = cancel != 0;
    }
    if (in.count(count, kMaxGroupingSteps)) {
        a.grouping_steps.clear();
        for (int i = 0; i < count; ++i) {
            std::string symbol;
            double step = 0.0;
            if (!(in.word(symbol) && in.number(step)))
                break;
            a.grouping_steps[symbol] = step;
        }
    }
    in.skip_rest_of_line();
    if (version < 3)
        return;
    in.line(a.prism_asset_filter);
    int tf = 0, dir = 0, status = 0;
    if (in.number(tf) && in.number(dir) && in.number(status)) {
        a.prism_tf_filter = tf;
        a.prism_dir_filter = dir;
        a.prism_status_filter = status;
    }
    in.skip_rest_of_line();
    in.line(a.barman_asset_filter);
    if (in.number(tf) && in.number(dir)) {
        a.barman_tf_filter = tf;
        a.barman_dir_filter = dir;
    }
    in.skip_rest_of_line();
}

} // namespace

std::string AccountsToText(const std::vector<Account>& accounts)
{
    std::string out;
    for (const Account& a : accounts) {
        append_line(out, "3");
        append_line(out, a.name);
        append_line(out, a.testnet ? std::string_view() : std::string_view(a.api_key));
        append_line(out, a.testnet ? std::string_view() : std::string_view(a.api_secret));
        append_line(out, a.testnet ? "1" : "0");
        append_line(out, a.symbol);
        append_line(out, a.interval);
        append_line(out, std::to_string(a.watch_list.size()));
        for (const std::string& s : a.watch_list)
            append_line(out, s);
        append_line(out, std::string(a.barman_view ? "1" : "0") + " " + std::to_string(a.prism_log_level));
        append_line(out, std::string(a.dont_ask_run ? "1" : "0") + " " + (a.dont_ask_stop ? "1" : "0") + " " +
                             (a.dont_ask_cancel ? "1" : "0"));
        append_line(out, std::to_string(a.grouping_steps.size()));
        for (const auto& [symbol, step] : a.grouping_steps)
            append_line(out, symbol + " " + step_text(step));
        append_line(out, a.prism_asset_filter);
        append_line(out, std::to_string(a.prism_tf_filter) + " " + std::to_string(a.prism_dir_filter) + " " +
                             std::to_string(a.prism_status_filter));
        append_line(out, a.barman_asset_filter);
        append_line(out, std::to_string(a.barman_tf_filter) + " " + std::to_string(a.barman_dir_filter));
    }
    return out;
}

std::vector<Account> AccountsFromText(std::string_view text)
{
    std::vector<Account> list;
    TextReader in(text);
    std::string line;
    while (in.line(line)) {
        // The last line feed leaves an empty line at the end; elsewhere an empty
        // line is the empty name of a version 1 record.
        if (line.empty() && in.at_end())
            break;
        int version = 1;
        if (line == "2" || line == "3") {
            version = line[0] - '0';
            if (!in.line(line))
                break;
        }
        Account a;
        a.name = line;
        if (!in.line(a.api_key) || !in.line(a.api_secret))
            break;
        if (in.line(line))
            a.testnet = line == "1";
        if (version >= 2)
            read_view_settings(in, a, version);
        list.push_back(std::move(a));
    }
    return list;
}

bool LooksLikePlainAccountsFile(std::string_view bytes)
{
    return bytes.size() >= 2 && (bytes[0] == '2' || bytes[0] == '3') && bytes[1] == '\n';
}

std::string EncodeAccountsFile(const std::vector<Account>& accounts, std::string_view key)
{
    std::string text = AccountsToText(accounts);
    for (const Account& a : accounts) {
        if (!a.testnet) {
            XorData(text, key);
            break;
        }
    }
    return text;
}

std::vector<Account> DecodeAccountsFile(std::string bytes, std::string_view key)
{
    if (!LooksLikePlainAccountsFile(bytes))
        XorData(bytes, key);
    return AccountsFromText(bytes);
}

// ---- The accounts cache -------------------------------------------------------

constinit AccountsCache g_accounts{};
constinit std::vector<Account>& g_accounts_cache = g_accounts.list;
constinit bool& g_accounts_cache_valid = g_accounts.valid;
constinit std::mutex& g_accounts_cache_mtx = g_accounts.mtx;

std::vector<Account> LoadAccountsCached(AccountsCache& cache, const std::string& path, std::string_view key)
{
    {
        std::lock_guard lock(cache.mtx);
        if (cache.valid)
            return cache.list;
    }
    std::string bytes;
    if (!AtomicFile::read(path, bytes) || bytes.empty())
        return {};
    std::vector<Account> list = DecodeAccountsFile(std::move(bytes), key);
    std::lock_guard lock(cache.mtx);
    // A save that finished while the file was being read holds the newer list.
    if (cache.valid)
        return cache.list;
    cache.list = list;
    cache.valid = true;
    return list;
}

bool SaveAccountsCached(AccountsCache& cache, const std::vector<Account>& list, const std::string& path,
                        std::string_view key)
{
    std::lock_guard file_lock(cache.file_mtx);
    std::vector<Account> snapshot;
    {
        std::lock_guard lock(cache.mtx);
        if (&list != &cache.list)
            cache.list = list;
        // What the program holds is what the file holds: no keys for testnet accounts.
        for (Account& a : cache.list) {
            if (a.testnet) {
                a.api_key.clear();
                a.api_secret.clear();
            }
        }
        cache.valid = true;
        snapshot = cache.list;
    }
    return AtomicFile::write_if_changed(path, EncodeAccountsFile(snapshot, key), AtomicFile::Mode::Private);
}

std::vector<Account> LoadAccountsEncrypted()
{
    return LoadAccountsCached(g_accounts, GetExeDirectory() + "data.bin", ScrambleKey());
}

bool SaveAccountsEncrypted(const std::vector<Account>& list)
{
    return SaveAccountsCached(g_accounts, list, GetExeDirectory() + "data.bin", ScrambleKey());
}
