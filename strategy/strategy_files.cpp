/*
 * Stores each account's strategies and per-strategy run logs under the data directory's
 * "strategies" folder. Strategy texts live in a small container of named entries
 * (StrategyContainer), written whole through AtomicFile and passed through XorData with key_ for
 * accounts the plain rule does not mark plain. Each read or write records a FileStamp, so a later
 * save can tell whether another program changed the file and keep that version aside. Run logs are
 * length-prefixed records appended under log_mutex_, read back whole or from the tail, and split
 * into an older part once they pass rotate_bytes_; wherever both locks are held, upkeep_mutex_ is
 * taken before log_mutex_. place_of decides, and caches per account and kind, whether an account's
 * files carry a ".paper" or ".live" suffix because the common file belongs to the other kind.
 */
#include "strategy/strategy_files.h"

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/damaged_file.h"
#include "core/data_directory.h"
#include "strategy/run_log_parser.h"
#include "strategy/strategy_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <sys/stat.h>

namespace {

// Name of the one entry that save_strategies writes and load_strategies looks up first.
constexpr std::string_view kStrategiesEntry = "strategies";
// How every strategies text this program writes starts (its first key in byte order).
constexpr std::string_view kStrategiesTextStart = "{\"curr_gs\":";

// Appends v as four bytes, lowest first: 0x01020304 becomes 04 03 02 01.
void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads four bytes at `at`, lowest first, the inverse of put_u32; the caller must make sure at + 4
// does not pass the end.
uint32_t get_u32(std::string_view bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// mkdir with mode 0700; an existing folder is fine.
bool make_private_dir(const std::string& path)
{
    if (AtomicFile::make_folder(path, 0700))
        return true;
    // On failure an existing path counts only if it is a directory; the errno left by make_folder
    // decides, so nothing that changes errno may run between the two calls.
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// 64-bit FNV-1a over every byte; it names hashed title parts and recognises file contents read or
// written here.
uint64_t fnv1a64(std::string_view text)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Bytes that log_title_part replaces with "_": the legacy set plus control bytes and DEL.
bool unsafe_title_byte(unsigned char c)
{
    return c == ' ' || c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7f;
}

// The old rule: blank, "/", ":" and backslash become "_".
std::string legacy_title_part(std::string_view title)
{
    std::string part(title);
    for (char& c : part) {
        if (c == ' ' || c == '/' || c == ':' || c == '\\')
            c = '_';
    }
    return part;
}

// A piece passes only if it is 1 to 200 bytes, does not start with ".", contains no ".." and has
// no slash, backslash, control byte or DEL.
bool safe_file_part(std::string_view part)
{
    if (part.empty() || part.front() == '.' || part.find("..") != std::string_view::npos || part.size() > 200)
        return false;
    for (unsigned char c : part) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// How many leading bytes of a run log are whole, readable records.
size_t readable_log_length(std::string_view bytes)
{
    // Each record is a 4-byte length and that many bytes; the walk stops at a length above
    // kMaxLogRecordBytes or beyond what remains. Example: a 3-byte record (7 bytes) followed by 2
    // stray bytes gives 7.
    size_t at = 0;
    while (bytes.size() - at >= 4) {
        const uint32_t n = get_u32(bytes, at);
        if (n > kMaxLogRecordBytes || n > bytes.size() - at - 4)
            break;
        at += 4 + n;
    }
    return at;
}

} // namespace

// ---- Container --------------------------------------------------------------------------

namespace StrategyContainer {

// Layout: a 4-byte count, then per entry a 1-byte name length, the name, a 4-byte text length and
// the text, in the map's name order. A name must be 1 to 255 bytes because its length is one byte;
// on any refusal out is left empty.
bool encode(const std::map<std::string, std::string>& entries, std::string& out)
{
    out.clear();
    if (entries.size() > UINT32_MAX)
        return false;
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const auto& [name, text] : entries) {
        if (name.empty() || name.size() > 255 || text.size() > UINT32_MAX) {
            out.clear();
            return false;
        }
        out += static_cast<char>(name.size());
        out += name;
        put_u32(out, static_cast<uint32_t>(text.size()));
        out += text;
    }
    return true;
}

// Reverses encode and returns Damaged with a problem text at the first inconsistency; entries read
// before it stay in the result, and a text cut short by the file's end is kept as far as it goes.
Contents decode(std::string_view bytes)
{
    Contents c;
    const auto damaged = [&c](std::string problem) {
        c.status = Status::Damaged;
        c.problem = std::move(problem);
        return c;
    };
    if (bytes.size() < 4)
        return damaged("it is shorter than its header");
    const uint32_t count = get_u32(bytes, 0);
    // An empty container is exactly four zero bytes, so a zero count followed by more bytes means
    // the count itself is broken.
    if (count == 0 && bytes.size() > 4)
        return damaged("its header counts no entries, yet " + std::to_string(bytes.size() - 4) +
                       " bytes follow it (the count is damaged)");
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 1 > bytes.size())
            return damaged("it ends after " + std::to_string(i) + " of the " + std::to_string(count) +
                           " entries its header counts (it was cut short, or the count is damaged)");
        const size_t name_len = static_cast<unsigned char>(bytes[at]);
        if (at + 1 + name_len + 4 > bytes.size())
            return damaged("it ends inside the header of an entry (it was cut short)");
        std::string name(bytes.substr(at + 1, name_len));
        const size_t text_len = get_u32(bytes, at + 1 + name_len);
        at += 1 + name_len + 4;
        if (text_len > bytes.size() - at) { // a file cut short: what is left of the text
            c.entries[std::move(name)] = std::string(bytes.substr(at));
            return damaged("it ends " + std::to_string(text_len - (bytes.size() - at)) +
                           " bytes before the end its header gives (it was cut short)");
        }
        c.entries[std::move(name)] = std::string(bytes.substr(at, text_len));
        at += text_len;
    }
    if (at != bytes.size())
        return damaged("it holds " + std::to_string(bytes.size() - at) +
                       " bytes past the end its header gives (a length in it is damaged)");
    return c;
}

} // namespace StrategyContainer

// ---- Names ------------------------------------------------------------------------------

std::string log_title_part(std::string_view title)
{
    // A title stands as it is only if it passes safe_file_part, is at most 120 bytes and has no
    // unsafe byte, "_" or "~". Every other title gets its first 100 bytes cleaned, plus "~" and 16
    // hex digits of its hash, so titles that clean to the same part differ by the hash.
    bool plain = safe_file_part(title) && title.size() <= 120;
    for (unsigned char c : title)
        plain = plain && !unsafe_title_byte(c) && c != '_' && c != '~';
    if (plain)
        return std::string(title);
    std::string part;
    for (unsigned char c : title.substr(0, 100))
        part += unsafe_title_byte(c) ? '_' : static_cast<char>(c);
    // A cut in the middle of a character leaves a stray byte; harmless in a file name.
    for (size_t i = 0; i < part.size(); ++i) {
        // Works left to right on bytes already changed, until no dot leads and no two stand
        // together: "a..b" becomes "a_.b", and "..a" becomes "_.a".
        if (part[i] == '.' && (i == 0 || (i + 1 < part.size() && part[i + 1] == '.') || (i > 0 && part[i - 1] == '.')))
            part[i] = '_';
    }
    // Room for "~", 16 hex digits and the terminating NUL.
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a64(title)));
    return part + hash;
}

// ---- StrategyFiles ------------------------------------------------------------------------

StrategyFiles::StrategyFiles(std::string data_dir, std::string key, PlainRule is_plain)
    : dir_(std::move(data_dir)), key_(std::move(key)), is_plain_(std::move(is_plain))
{
}

// One instance for the whole program, built on first use from the executable's directory,
// ScrambleKey() and IsPlainStrategyAccount.
StrategyFiles& StrategyFiles::global()
{
    static StrategyFiles files(GetExeDirectory(), ScrambleKey(), IsPlainStrategyAccount);
    return files;
}

bool StrategyFiles::plain(const std::string& account) const
{
    // Without a rule every account counts as scrambled.
    return is_plain_ && is_plain_(account);
}

namespace {

enum class FileKind { Unknown, Plain, Scrambled };

// Whose a strategies file is, by how every one this program writes starts: its header
// (one entry, "strategies") and the start of its text, plain or scrambled. A few damaged
// bytes there still tell; a file that tells nothing is taken for the reader's own.
FileKind strategies_file_kind(const std::string& path, const std::string& key)
{
    std::string head;
    // Only the first 30 bytes are needed; five or more must be read for a file to tell anything.
    if (!AtomicFile::read_file(path, head, 30).read() || head.size() <= 4)
        return FileKind::Unknown;
    std::string expected;
    // expected is the 30 bytes written for an entry "strategies" holding just the text start:
    // count 1 (bytes 0-3), name length 10 (byte 4), the name (5-14), the text length (15-18) and
    // the 11 text bytes (19-29).
    StrategyContainer::encode({{std::string(kStrategiesEntry), std::string(kStrategiesTextStart)}}, expected);
    const auto matches = [&](bool scrambled) {
        std::string bytes = head;
        if (scrambled)
            XorData(bytes, key);
        size_t header = 0, text = 0;
        for (size_t i = 0; i < bytes.size() && i < expected.size(); ++i) {
            if (i == 15 || i == 16 || i == 17 || i == 18)
                continue; // the text's length
            (i < 15 ? header : text) += bytes[i] == expected[i];
        }
        // 12 of the 15 header bytes or 9 of the 11 text bytes are enough, so either part alone
        // tells the kind when the other is damaged.
        return header >= 12 || text >= 9;
    };
    // Plain is tried first; a file matching neither way is Unknown, which place_of treats as the
    // account's own.
    if (matches(false))
        return FileKind::Plain;
    return matches(true) ? FileKind::Scrambled : FileKind::Unknown;
}

} // namespace

std::string StrategyFiles::common_strategies_path(const std::string& account) const
{
    // Every caller takes the empty result as failure; dir_ is joined without a separator, so it
    // must end in one.
    if (!IsSafeAccountName(account))
        return {};
    return dir_ + "strategies/strategies_" + account + ".bin";
}

StrategyFiles::Place StrategyFiles::place_of(const std::string& account) const
{
    const bool is_plain = plain(account); // the accounts cache, before the lock
    {
        std::lock_guard lock(places_mutex_);
        // Cached per account and kind, so an account whose plain rule changes is looked up afresh.
        if (auto it = places_.find({account, is_plain}); it != places_.end())
            return it->second;
    }
    // The file is inspected without the lock; two threads may both inspect, and the later
    // insert_or_assign wins.
    Place place;
    const std::string common = common_strategies_path(account);
    if (!common.empty()) {
        const std::string suffix = is_plain ? ".paper" : ".live";
        const FileKind kind = strategies_file_kind(common, key_);
        // Example: a plain account whose common file reads as scrambled is placed beside it, under
        // the suffix ".paper".
        if (kind == (is_plain ? FileKind::Scrambled : FileKind::Plain))
            place.other_kind_file = common;
        // Once beside one, always there: its own file is found there even when the other
        // is gone.
        if (!place.other_kind_file.empty() || file_exists(common + suffix))
            place.suffix = suffix;
    }
    std::lock_guard lock(places_mutex_);
    places_.insert_or_assign({account, is_plain}, place);
    return place;
}

bool StrategyFiles::ensure_folders() const
{
    return make_private_dir(dir_ + "strategies") && make_private_dir(dir_ + "strategies/logs");
}

std::string StrategyFiles::strategies_path(const std::string& account) const
{
    const std::string common = common_strategies_path(account);
    // An unusable account name yields an empty path, with no place lookup.
    return common.empty() ? common : common + place_of(account).suffix;
}

std::string StrategyFiles::log_path(const std::string& account, const std::string& title) const
{
    if (!IsSafeAccountName(account) || title.empty())
        return {};
    // Example: account "a" and title "My Plan" give dir_ + "strategies/logs/a_My_Plan~" + 16 hex
    // digits + "_log.bin", plus the place suffix.
    return dir_ + "strategies/logs/" + account + "_" + log_title_part(title) + "_log.bin" + place_of(account).suffix;
}

std::string StrategyFiles::legacy_log_path(const std::string& account, const std::string& title) const
{
    const std::string part = legacy_title_part(title);
    // Logs of the old names are the common files' (never of an account kept beside them).
    if (!IsSafeAccountName(account) || !safe_file_part(part) || !place_of(account).suffix.empty())
        return {};
    return dir_ + "strategies/logs/" + account + "_" + part + "_log.bin";
}

// Reads and unscrambles the container into contents and leaves the bytes in bytes for
// load_strategies' own search. For an empty path, a file not read, or one of four bytes or fewer,
// the status stays TextRead's default; Unreadable carries the read's reason.
StrategyFiles::TextRead StrategyFiles::read_container(const std::string& account, StrategyContainer::Contents& contents,
                                                      std::string& bytes) const
{
    TextRead result;
    const std::string path = strategies_path(account);
    result.path = path;
    if (path.empty())
        return result;
    // Taken before the read: a change made while it reads shows at the next save.
    const FileStamp before = stamp_of(path);
    const AtomicFile::ReadOutcome outcome = AtomicFile::read_file(path, bytes);
    if (outcome.unreadable()) {
        result.status = ReadStatus::Unreadable;
        result.reason = outcome.reason;
        return result;
    }
    // Pairs the pre-read stat with the hash and size of what was read, which
    // keep_if_changed_elsewhere compares at the next save.
    remember_stamp(path, before, bytes);
    if (!outcome.read() || bytes.size() <= 4)
        return result;
    if (!plain(account))
        XorData(bytes, key_);
    contents = StrategyContainer::decode(bytes);
    result.status = contents.status == StrategyContainer::Status::Complete ? ReadStatus::Complete : ReadStatus::Damaged;
    result.reason = contents.problem;
    return result;
}

StrategyFiles::TextRead StrategyFiles::load_entry(const std::string& account, const std::string& name) const
{
    StrategyContainer::Contents contents;
    std::string bytes;
    // An empty name skips the read and leaves a default TextRead.
    TextRead result = name.empty() ? TextRead{} : read_container(account, contents, bytes);
    if (result.status != ReadStatus::Complete && result.status != ReadStatus::Damaged)
        return result;
    auto it = contents.entries.find(name);
    if (it != contents.entries.end()) {
        result.text = std::move(it->second);
    } else if (result.status == ReadStatus::Complete) {
        // A container that reads whole but lacks the entry is damaged (a name changed).
        result.status = ReadStatus::Damaged;
        result.reason = "it holds no entry named \"" + name + "\"";
    }
    return result;
}

StrategyFiles::TextRead StrategyFiles::load_strategies(const std::string& account) const
{
    {
        // Where the account's files are is found again at each load.
        std::lock_guard lock(places_mutex_);
        places_.erase({account, plain(account)});
    }
    const Place place = place_of(account);
    StrategyContainer::Contents contents;
    std::string bytes;
    TextRead result = read_container(account, contents, bytes);
    result.other_kind_file = place.other_kind_file;
    // Set when this plain account sits beside a scrambled common file.
    result.other_kind_live = !place.other_kind_file.empty() && plain(account);
    if (result.status != ReadStatus::Complete && result.status != ReadStatus::Damaged)
        return result;
    auto it = contents.entries.find(std::string(kStrategiesEntry));
    if (result.status == ReadStatus::Complete && it != contents.entries.end()) {
        result.text = std::move(it->second);
        return result;
    }
    // The header is damaged, or names no "strategies": the text is looked for where this
    // program writes it, the rest of the file from the way every strategies text starts
    // (its quotes are escaped inside any text, so it cannot start within one).
    result.status = ReadStatus::Damaged;
    if (it == contents.entries.end() && contents.status == StrategyContainer::Status::Complete) {
        std::string names;
        for (const auto& entry : contents.entries)
            names += (names.empty() ? "\"" : ", \"") + entry.first + "\"";
        std::string problem = "it holds no entry named \"strategies\"";
        if (!contents.entries.empty())
            problem += (contents.entries.size() == 1 ? " (its one entry is named " : " (its entries are named ") +
                       names + ")";
        result.reason = problem;
    }
    // The search starts past the 4-byte count. Example: with a damaged count, a text at byte 19,
    // where encode puts the single entry's text, is returned to the file's end.
    const size_t at = bytes.find(kStrategiesTextStart, 4);
    if (at != std::string::npos) {
        const std::string_view found = std::string_view(bytes).substr(at);
        // The found tail is used only when no entry is named "strategies" or that entry is shorter
        // than it.
        if (it == contents.entries.end() || it->second.size() < found.size()) {
            result.reason += "; the strategies text was read from byte " + std::to_string(at) + " to the file's end";
            result.text = std::string(found);
            return result;
        }
    }
    if (it != contents.entries.end()) {
        result.text = std::move(it->second);
    } else if (contents.entries.size() == 1) {
        result.reason += "; its one entry was read as the strategies text";
        result.text = std::move(contents.entries.begin()->second);
    }
    return result;
}

StrategyFiles::FileStamp StrategyFiles::stamp_of(const std::string& path)
{
    FileStamp stamp;
    struct stat st {};
    // A path that cannot be stat'ed yields exists false.
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.dev = static_cast<uint64_t>(st.st_dev);
    stamp.ino = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<uint64_t>(st.st_size);
    // Seconds and nanoseconds folded into one value, so stamps compare with a single equality.
    stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}

void StrategyFiles::remember_stamp(const std::string& path, FileStamp stamp, std::string_view bytes) const
{
    stamp.hash = fnv1a64(bytes);
    stamp.bytes = bytes.size();
    std::lock_guard lock(stamps_mutex_);
    stamps_[path] = stamp;
}

// Returns true when the save may go on, setting copy to a kept version's name if the file holds
// bytes written elsewhere since it was last read or written here. The stat comparison comes first;
// only when device, inode, size or mtime differ is the file read and hashed, so a file merely
// touched or rewritten unchanged is not copied.
bool StrategyFiles::keep_if_changed_elsewhere(const std::string& path, std::string& copy)
{
    FileStamp known;
    {
        std::lock_guard lock(stamps_mutex_);
        auto it = stamps_.find(path);
        if (it == stamps_.end())
            return true; // never read or written here: nothing to compare with
        known = it->second;
    }
    const FileStamp now = stamp_of(path);
    if (!now.exists)
        return true; // removed: nothing of it to keep
    if (known.exists && now.dev == known.dev && now.ino == known.ino && now.size == known.size &&
        now.mtime_ns == known.mtime_ns)
        return true;
    std::string bytes;
    if (!AtomicFile::read_file(path, bytes).read())
        return true; // what cannot be read is never replaced (the write refuses it)
    if (known.exists && bytes.size() == known.bytes && fnv1a64(bytes) == known.hash)
        return true; // touched, or written again as it was
    // The copy is named from the path, "changed" and the current time, at a name not yet in use,
    // and written private.
    copy = AtomicFile::create_at_free_name(
        AtomicFile::stamped_path(path, "changed", static_cast<long long>(std::time(nullptr))),
        [&](const std::string& name) { return AtomicFile::write_new(name, bytes, AtomicFile::Mode::Private); });
    if (!copy.empty())
        return true;
    say(changed_elsewhere_text(path) +
        ", and no copy of it could be kept: it is not written over, so the changes made here are not stored.");
    // The caller sees errno EEXIST for this refusal.
    errno = EEXIST;
    return false;
}

std::string StrategyFiles::changed_elsewhere_text(const std::string& path)
{
    return "The strategies file \"" + path + "\" was changed by another program after it was read here";
}

// Prints to stderr and queues the notice for take_notices, skipping one equal to the last queued.
// It takes stamps_mutex_, so it must not be called while that lock is held.
void StrategyFiles::say(const std::string& notice)
{
    std::fprintf(stderr, "zelkmar: %s\n", notice.c_str());
    std::lock_guard lock(stamps_mutex_);
    if (notices_.empty() || notices_.back() != notice)
        notices_.push_back(notice);
}

std::vector<std::string> StrategyFiles::take_notices()
{
    std::lock_guard lock(stamps_mutex_);
    // Hands over every queued notice and leaves the queue empty.
    return std::exchange(notices_, {});
}

// Reads, merges and rewrites the whole container under file_mutex_, so two saves here cannot drop
// each other's entries. A damaged container is first copied aside, then its readable entries are
// kept and the named one replaced or added.
bool StrategyFiles::save_entry(const std::string& account, const std::string& name, const std::string& text)
{
    const std::string path = strategies_path(account);
    if (path.empty() || name.empty() || !ensure_folders())
        return false;
    const bool is_plain = plain(account); // the accounts cache is looked up before the file lock
    std::lock_guard lock(file_mutex_);
    std::map<std::string, std::string> entries;
    std::string bytes;
    const AtomicFile::ReadOutcome outcome = AtomicFile::read_file(path, bytes);
    if (outcome.unreadable()) {
        errno = outcome.error; // its other entries would be lost
        return false;
    }
    if (outcome.read() && bytes.size() > 4) {
        if (!is_plain)
            XorData(bytes, key_);
        StrategyContainer::Contents contents = StrategyContainer::decode(bytes);
        if (contents.status == StrategyContainer::Status::Damaged)
            keep_damaged_copy(account);
        entries = std::move(contents.entries);
    }
    // A duplicate name overwrites the earlier text.
    entries[name] = text;
    if (!StrategyContainer::encode(entries, bytes))
        return false;
    if (!is_plain)
        XorData(bytes, key_);
    return write_strategies_file(path, bytes);
}

bool StrategyFiles::save_strategies(const std::string& account, const std::string& text)
{
    const std::string path = strategies_path(account);
    std::string bytes;
    if (path.empty() || !StrategyContainer::encode({{std::string(kStrategiesEntry), text}}, bytes) ||
        !ensure_folders())
        return false;
    if (!plain(account))
        XorData(bytes, key_);
    std::lock_guard lock(file_mutex_);
    // What another program put there since it was read here is kept, never replaced unseen.
    std::string kept;
    if (!keep_if_changed_elsewhere(path, kept))
        return false;
    const bool written = write_strategies_file(path, bytes);
    if (!kept.empty()) {
        // say writes to stderr, which may change errno, so the write's error is saved for the
        // message and restored for the caller.
        const int error = errno;
        say(changed_elsewhere_text(path) + "; that file is kept as \"" + kept + "\", and the strategies shown here " +
            (written ? std::string("were saved in its place.")
                     : "could not be saved in its place (" + std::string(std::strerror(error)) + ")."));
        errno = error;
    }
    return written;
}

bool StrategyFiles::write_strategies_file(const std::string& path, std::string_view bytes)
{
    if (!AtomicFile::write(path, bytes, AtomicFile::Mode::Private))
        return false;
    // Stamping what was just written keeps the next save from taking this program's own write for
    // a change made elsewhere.
    remember_stamp(path, stamp_of(path), bytes);
    return true;
}

std::string StrategyFiles::keep_damaged_copy(const std::string& account) const
{
    // The file is read again as it lies, still scrambled if it was; an empty path or failed read
    // gives an empty name.
    const std::string path = strategies_path(account);
    std::string bytes;
    if (path.empty() || !AtomicFile::read_file(path, bytes).read())
        return {};
    // Never replaces an earlier copy; a file read again as it was is kept once.
    return DamagedFile::keep_copy_once(path, bytes);
}

// damage is a list of groups; a kept copy matches when every group has at least one form in its
// unscrambled bytes. The first match is returned with earlier set, otherwise a new copy is kept;
// an empty list matches the first readable copy.
std::string StrategyFiles::keep_damaged_copy(const std::string& account,
                                             const std::vector<std::vector<std::string>>& damage, bool& earlier) const
{
    earlier = false;
    const std::string path = strategies_path(account);
    if (path.empty())
        return {};
    const bool scrambled = !plain(account);
    for (const std::string& copy : DamagedFile::kept_copies(path)) {
        std::string bytes;
        if (!AtomicFile::read(copy, bytes))
            continue;
        if (scrambled)
            XorData(bytes, key_);
        const auto held = [&](const std::vector<std::string>& forms) {
            return std::any_of(forms.begin(), forms.end(),
                               [&](const std::string& form) { return bytes.find(form) != std::string::npos; });
        };
        if (std::all_of(damage.begin(), damage.end(), held)) {
            earlier = true;
            return copy;
        }
    }
    return keep_damaged_copy(account);
}

bool StrategyFiles::append_log(const std::string& account, const std::string& title, std::string_view line)
{
    const std::string path = log_path(account, title);
    if (path.empty())
        return false;
    // The reader stops at a longer record, which would hide every later one.
    line = utf8_prefix(line, kMaxLogRecordBytes);
    std::string record;
    record.reserve(4 + line.size());
    // The length counts the body's bytes, which XorData leaves unchanged in number, so load_log
    // can step from record to record.
    put_u32(record, static_cast<uint32_t>(line.size()));
    std::string body(line);
    const bool scrambled = !plain(account); // the accounts cache is looked up before the log lock
    if (scrambled)
        XorData(body, key_);
    record += body;
    if (!ensure_folders())
        return false;
    bool past_limit = false;
    {
        std::lock_guard lock(log_mutex_);
        // Never through a link, never blocking on a FIFO; the whole record in one append.
        if (!AtomicFile::append(path, record))
            return false;
        // Counted per path for log_appends and read_log_tail.
        ++appends_[path];
        struct stat st {};
        // A log that has just passed the limit is split here: the walk is bounded by the
        // limit. A longer one (an old file) is left to the next load's tail read.
        past_limit = ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > rotate_bytes_ &&
                     static_cast<uint64_t>(st.st_size) <= rotate_bytes_ + 2 * (uint64_t{kMaxLogRecordBytes} + 4);
    }
    if (past_limit) {
        // Never waits for a tail read: the next append tries again.
        std::unique_lock upkeep(upkeep_mutex_, std::try_to_lock);
        if (upkeep) {
            std::lock_guard lock(log_mutex_);
            const RunLogFile::Walk walk = RunLogFile::walk(path, kLogKeepRecords, kMaxLogRecordBytes);
            // A log with unreadable bytes at its end is not split here; read_log_tail copies its
            // readable part aside.
            if (walk.opened && walk.readable_end == walk.size)
                rotate_walked(path, scrambled, walk);
        }
    }
    return true;
}

// Reads the whole log under log_mutex_ and splits it into records after unlocking, after first
// renaming a legacy-named log to the current name when only it exists. damaged reports bytes past
// the last whole record.
StrategyFiles::LogRead StrategyFiles::load_log(const std::string& account, const std::string& title) const
{
    LogRead result;
    const std::string path = log_path(account, title);
    if (path.empty())
        return result;
    const std::string legacy = legacy_log_path(account, title);
    std::string bytes;
    {
        std::lock_guard lock(log_mutex_);
        adopt_legacy_log_locked(legacy, path);
        if (!AtomicFile::read(path, bytes))
            return result;
    }
    const bool scrambled = !plain(account);
    const size_t readable = readable_log_length(bytes);
    for (size_t at = 0; at < readable;) {
        const uint32_t n = get_u32(bytes, at);
        std::string record = bytes.substr(at + 4, n);
        if (scrambled)
            XorData(record, key_);
        result.records.push_back(std::move(record));
        at += 4 + n;
    }
    result.damaged = readable != bytes.size();
    return result;
}

void StrategyFiles::adopt_legacy_log_locked(const std::string& legacy, const std::string& path) const
{
    // Only when the current name is free, so an existing log there is never replaced; callers hold
    // log_mutex_.
    if (!legacy.empty() && legacy != path && !file_exists(path) && file_exists(legacy))
        AtomicFile::rename(legacy, path);
}

void StrategyFiles::set_log_limits(uint64_t rotate_bytes, uint64_t keep_bytes)
{
    // rotate_bytes_ is the size past which a log is split; keep_bytes_ bounds the bytes of newest
    // records the split keeps. These are not locked.
    rotate_bytes_ = rotate_bytes;
    keep_bytes_ = keep_bytes;
}

uint64_t StrategyFiles::log_appends(const std::string& account, const std::string& title) const
{
    const std::string path = log_path(account, title);
    std::lock_guard lock(log_mutex_);
    auto it = appends_.find(path);
    // Zero for a log not appended to here, or deleted or moved away.
    return it == appends_.end() ? 0 : it->second;
}

uint64_t StrategyFiles::rotation_split(const std::string& path, bool scrambled, const RunLogFile::Walk& walk) const
{
    const std::deque<RunLogFile::Span>& spans = walk.newest;
    // Zero means no split: the readable part is within rotate_bytes_, or the walk found no
    // records.
    if (walk.readable_end <= rotate_bytes_ || spans.empty())
        return 0;
    // The newest records within the count and the bytes (the newest one always).
    size_t first = spans.size();
    uint64_t bytes = 0;
    // Counts back from the newest, each record costing 4 plus its length. Example: keep_bytes_ 100
    // and newest records of 30, 40 and 50 bytes, newest first: 34, then 78, then 132 would pass
    // 100, so two are kept.
    while (first > 0) {
        const uint64_t record = 4 + uint64_t{spans[first - 1].length};
        const size_t kept = spans.size() - first;
        if (kept > 0 && (kept == kLogKeepRecords || bytes + record > keep_bytes_))
            break;
        bytes += record;
        --first;
    }
    // Prefer to start at a block, so the kept part reads back with its headers. A
    // header is short; a longer text is no header.
    const size_t probe_from = first > 0 ? first - 1 : 0;
    // Starts one record before the kept ones, so the check below can see whether the record before
    // a candidate is a frame line.
    const std::deque<RunLogFile::Span> probe(spans.begin() + static_cast<std::ptrdiff_t>(probe_from), spans.end());
    // Only the first 128 bytes of each text are read, enough for the header checks.
    std::vector<std::string> texts = RunLogFile::read_texts(path, probe, 128);
    if (scrambled) {
        for (std::string& t : texts)
            XorData(t, key_);
    }
    // The first kept record that is a tick header or frame line, or that follows a frame line,
    // becomes the start; the kept part may shrink to reach it.
    for (size_t j = first - probe_from; j < texts.size(); ++j) {
        if (is_run_log_tick_header(texts[j]) || is_run_log_frame_line(texts[j]) ||
            (j > 0 && is_run_log_frame_line(texts[j - 1])))
            return probe[j].offset;
    }
    // With no such record, the split falls at the oldest record within the limits.
    return spans[first].offset;
}

std::string StrategyFiles::rotate_walked(const std::string& path, bool scrambled, const RunLogFile::Walk& walk)
{
    const uint64_t split = rotation_split(path, scrambled, walk);
    // A split of 0 leaves the log whole and returns an empty name.
    return split == 0 ? std::string() : RunLogFile::split_off_older_part(path, split);
}

// Splits on demand, holding upkeep_mutex_ then log_mutex_ across the whole walk; a missing log or
// one with an unreadable end is left as it is.
std::string StrategyFiles::rotate_log(const std::string& account, const std::string& title)
{
    const std::string path = log_path(account, title);
    if (path.empty())
        return {};
    const bool scrambled = !plain(account);
    std::lock_guard upkeep(upkeep_mutex_);
    std::lock_guard lock(log_mutex_);
    const RunLogFile::Walk walk = RunLogFile::walk(path, kLogKeepRecords, kMaxLogRecordBytes);
    if (!walk.opened || walk.readable_end != walk.size)
        return {};
    return rotate_walked(path, scrambled, walk);
}

// Returns up to `records` newest records, each read to at most max_line_bytes, then keeps the log
// in shape: a damaged end gets its readable part copied aside, a whole log is split past
// rotate_bytes_. upkeep_mutex_ is held throughout, so append_log skips its own split meanwhile.
StrategyFiles::LogTail StrategyFiles::read_log_tail(const std::string& account, const std::string& title,
                                                    size_t records, size_t max_line_bytes, std::stop_token stop)
{
    LogTail tail;
    const std::string path = log_path(account, title);
    if (path.empty())
        return tail;
    const bool scrambled = !plain(account);
    const std::string legacy = legacy_log_path(account, title);
    std::lock_guard upkeep(upkeep_mutex_);
    uint64_t snapshot = 0; // the bytes that belong to `appends` records
    {
        std::lock_guard lock(log_mutex_);
        adopt_legacy_log_locked(legacy, path);
        auto it = appends_.find(path);
        // The count and the size are taken together under log_mutex_, so tail.appends matches the
        // bytes up to snapshot.
        tail.appends = it == appends_.end() ? 0 : it->second;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // A log that does not exist yet is not an error.
            if (errno != ENOENT)
                tail.unreadable = std::strerror(errno);
            return tail;
        }
        snapshot = static_cast<uint64_t>(st.st_size);
    }
    // Without the log lock: appends go on behind the snapshot, and no split can
    // happen while upkeep_mutex_ is held.
    const RunLogFile::Walk walk = RunLogFile::walk(path, records, kMaxLogRecordBytes, snapshot, stop);
    tail.unreadable = walk.unreadable;
    tail.records = RunLogFile::read_texts(path, walk.newest, max_line_bytes);
    if (scrambled) {
        for (std::string& r : tail.records)
            XorData(r, key_);
    }
    // A stopped walk or an unopened file returns what was read, with no copy and no split.
    if (!walk.opened || walk.stopped)
        return tail;
    if (walk.readable_end != walk.size) {
        tail.damaged = true;
        tail.damaged_copy = keep_damaged_log(path, scrambled, walk, stop);
        return tail;
    }
    std::lock_guard lock(log_mutex_);
    tail.older_part = rotate_walked(path, scrambled, walk);
    return tail;
}

std::string StrategyFiles::keep_damaged_log(const std::string& path, bool scrambled, const RunLogFile::Walk& walk,
                                            std::stop_token stop)
{
    // Only the records the log would keep are copied: the damaged log, kept whole,
    // holds every record.
    RunLogFile::ReadablePart part =
        RunLogFile::copy_readable_part(path, walk, rotation_split(path, scrambled, walk), stop);
    if (!part.copied())
        return {};
    // The copy is made without log_mutex_; only placing it takes the lock.
    std::lock_guard lock(log_mutex_);
    return RunLogFile::keep_damaged_log(path, part);
}

// Moves a title's log to its new name. refusal is set when the new name or its legacy name already
// holds a log, or the rename fails; moved stays false with no refusal for equal titles, an empty
// new path, or no old log.
StrategyFiles::LogMove StrategyFiles::move_log(const std::string& account, const std::string& old_title,
                                               const std::string& new_title)
{
    LogMove result;
    if (old_title == new_title)
        return result;
    const std::string from = old_title.empty() ? std::string() : log_path(account, old_title);
    const std::string to = log_path(account, new_title);
    if (to.empty())
        return result;
    const std::string legacy = legacy_log_path(account, new_title);
    std::lock_guard lock(log_mutex_);
    // A log of the new title (or one of the old name, which its first read would take
    // over) is another strategy's: never replaced, never joined.
    for (const std::string& taken : {to, legacy}) {
        if (!taken.empty() && taken != from && file_exists(taken)) {
            result.refusal = "a run log of that title is there already (\"" + taken +
                             "\", left by a strategy of that title); the strategy would write into it";
            return result;
        }
    }
    if (from.empty() || !file_exists(from))
        return result; // no log to move: the new title starts one
    if (!AtomicFile::rename(from, to)) {
        result.refusal = "its run log could not be renamed (" + std::string(std::strerror(errno)) + ")";
        return result;
    }
    // The append count follows the log, so log_appends stays right for the new title.
    if (auto it = appends_.find(from); it != appends_.end()) {
        appends_[to] = it->second;
        appends_.erase(from);
    }
    result.moved = true;
    return result;
}

bool StrategyFiles::rename_log(const std::string& account, const std::string& old_title, const std::string& new_title)
{
    return move_log(account, old_title, new_title).moved;
}

bool StrategyFiles::delete_log(const std::string& account, const std::string& title)
{
    const std::string path = log_path(account, title);
    if (path.empty())
        return false;
    std::lock_guard lock(log_mutex_);
    // The count is dropped even if the remove fails.
    appends_.erase(path);
    return AtomicFile::remove(path);
}

// ---- The system's functions ------------------------------------------------------------------

bool IsPlainStrategyAccount(const std::string& account)
{
    // Accounts marked testnet count as plain; a name not in the cache counts as scrambled.
    std::unique_lock lock(g_accounts_cache_mtx);
    if (!g_accounts_cache_valid) {
        // The cache lock is dropped while LoadAccountsEncrypted runs and taken again before the
        // cache is searched.
        lock.unlock();
        LoadAccountsEncrypted();
        lock.lock();
    }
    for (const Account& a : g_accounts_cache) {
        if (a.name == account && a.testnet)
            return true;
    }
    return false;
}

void SaveAllStrategiesEncrypted(const std::string& account, const std::string& text)
{
    // The result of the save is not passed on.
    StrategyFiles::global().save_strategies(account, text);
}

std::string LoadAllStrategiesEncrypted(const std::string& account)
{
    // Status and reason are dropped; only the text, possibly recovered from a damaged file, is
    // returned.
    return StrategyFiles::global().load_strategies(account).text;
}

void SaveStrategiesEncrypted(const std::string& account, const std::string& name, const std::string& text)
{
    StrategyFiles::global().save_entry(account, name, text);
}

std::string LoadStrategiesEncrypted(const std::string& account, const std::string& name)
{
    return StrategyFiles::global().load_entry(account, name).text;
}

std::string get_log_path(const std::string& account, const std::string& title)
{
    return StrategyFiles::global().log_path(account, title);
}

void AppendToStrategyLog(const std::string& account, const std::string& title, const std::string& line)
{
    StrategyFiles::global().append_log(account, title, line);
}

std::vector<std::string> LoadStrategyLog(const std::string& account, const std::string& title)
{
    return StrategyFiles::global().load_log(account, title).records;
}

void RenameStrategyLog(const std::string& account, const std::string& old_title, const std::string& new_title)
{
    StrategyFiles::global().rename_log(account, old_title, new_title);
}

void DeleteStrategyLog(const std::string& account, const std::string& title)
{
    StrategyFiles::global().delete_log(account, title);
}
