#include "strategy/node_chain_editor.h"

#include "strategy/run_log_history.h"
#include "strategy/run_log_parser.h"
#include "strategy/script_generator.h"
#include "strategy/strategy_files.h"
#include "strategy/strategy_json.h"

#include <algorithm>
#include <cstdio>
#include <memory>

NodeChainEditor node_chain_editor;

namespace {

// The in-memory run log keeps the newest lines only.
constexpr size_t kRunLogLines = 500;
// Why a strategy of an account whose strategies file is not written does not start.
constexpr const char* kNotStoredReason =
    "This account's strategies file is not written (the Strategies tab says why), so none of its strategies "
    "starts";
// Records read from the end of a log: the newest lines and the rest of the oldest
// tick block among them, so a block is not shown without its header.
constexpr size_t kRunLogReadRecords = 2 * kRunLogLines;

} // namespace

NodeChainEditor::NodeChainEditor()
    : writer_([this](const std::string& target, const std::string& text) {
          return write_file ? write_file(target, text) : file_store().save_strategies(target, text);
      })
{
}

NodeChainEditor::~NodeChainEditor() { writer_.stop(); }

StrategyFiles& NodeChainEditor::file_store()
{
    return files ? *files : StrategyFiles::global();
}

std::vector<AlgoWindow> NodeChainEditor::stored_copy_locked()
{
    std::vector<AlgoWindow> copy;
    copy.reserve(strategies.size());
    for (AlgoWindow& w : strategies) {
        // The run log is not stored (its file holds it): it stays out of the copy.
        std::vector<LogEntry> log = std::move(w.run_log);
        copy.push_back(w);
        w.run_log = std::move(log);
    }
    return copy;
}

StrategiesWriter::TextFn NodeChainEditor::text_builder(std::vector<AlgoWindow> list, float col_w,
                                                       std::function<void()> before) const
{
    auto shared = std::make_shared<std::vector<AlgoWindow>>(std::move(list));
    const float scale = ui_scale;
    return [shared, col_w, scale, before = std::move(before)] {
        if (before)
            before();
        for (AlgoWindow& w : *shared)
            w.script = ScriptGenerator::generate(w.blocks, w);
        return strategies_to_json_text(*shared, col_w, scale);
    };
}

void NodeChainEditor::save_list(const std::string& target, const std::vector<AlgoWindow>& list, float col_w)
{
    std::string text = strategies_to_json_text(list, col_w, ui_scale);
    uint64_t number = 0;
    {
        auto lock = lock_strategies();
        if (unwritable_.contains(target))
            return;
        number = ++save_number_;
    }
    writer_.hand_over(target, std::move(text), number);
}

void NodeChainEditor::save_locked(std::unique_lock<std::recursive_mutex> lock, const std::string& target)
{
    // A file that cannot be read, or a damaged one no copy of which could be kept, is
    // never written over.
    if (target.empty() || unwritable_.contains(target))
        return;
    // Only a copy is made under the guard; the scripts and the text are made on the
    // writer thread, so a save costs the saving thread (the UI thread) little.
    std::vector<AlgoWindow> copy = stored_copy_locked();
    const float col_w = shared_col_w;
    const uint64_t number = ++save_number_;
    std::function<void()> before = save_barrier ? save_barrier() : nullptr;
    lock.unlock();
    writer_.hand_over_builder(target, text_builder(std::move(copy), col_w, std::move(before)), number);
}

void NodeChainEditor::save_all_strategies(const std::string& target)
{
    save_locked(lock_strategies(), target);
}

void NodeChainEditor::save()
{
    auto lock = lock_strategies();
    const std::string target = account;
    save_locked(std::move(lock), target);
}

namespace {

// A strategies file an earlier account of this name wrote, of the other kind: not
// damage, and not this account's.
std::string other_kind_notice(const StrategyFiles::TextRead& file)
{
    const char* other = file.other_kind_live ? "live" : "paper";
    const char* own = file.other_kind_live ? "paper" : "live";
    return std::string("A ") + other + " account of this name keeps its strategies in \"" + file.other_kind_file +
           "\": this " + own + " account leaves that file and its run logs as they are, and keeps its own in \"" +
           file.path + "\".";
}

} // namespace

NodeChainEditor::StoredStrategies NodeChainEditor::read_stored(const std::string& target)
{
    StoredStrategies stored;
    if (target.empty())
        return stored;
    writer_.flush(target); // a save of this account still on its way would be missed
    StrategyFiles& store = file_store();
    const StrategyFiles::TextRead file = store.load_strategies(target);
    if (file.status == StrategyFiles::ReadStatus::Unreadable) {
        stored.file_problem = "The strategies file \"" + file.path + "\" cannot be read (" + file.reason +
                              "). Nothing is saved over it and none of this account's strategies starts until it "
                              "can be read (it is read again when the account is chosen again, or at the next "
                              "start); what is changed here is not kept.";
        std::fprintf(stderr, "zelkmar: %s cannot be read (%s); nothing is saved over it\n", file.path.c_str(),
                     file.reason.c_str());
        return stored;
    }
    StrategiesRead read = strategies_from_json_text(file.text, ui_scale);

    const bool container_damaged = file.status == StrategyFiles::ReadStatus::Damaged;
    const bool damaged = container_damaged || read.damaged();
    stored.notices = std::move(read.notices);
    if (container_damaged) {
        // One line: what is wrong with the file, and what of it was loaded.
        std::string line = "The strategies file is damaged: " + file.reason + "; ";
        if (read.salvaged)
            line += read.summary;
        else if (read.status == StrategiesRead::Status::Complete)
            line += "every strategy in it could be read: " + std::to_string(read.strategies.size()) +
                    (read.strategies.size() == 1 ? " strategy" : " strategies") + " loaded";
        else
            line += "no strategy could be read from it";
        if (read.salvaged)
            stored.notices.front() = line + "."; // in place of the text's own first line
        else
            stored.notices.insert(stored.notices.begin(), line + ".");
    }
    // Whatever was damaged, reset or kept unreadable: the file as it was is kept
    // beside it before any save replaces it, and without a copy no save replaces it.
    // Damage every save writes back as it was is kept once: a copy that holds it already
    // is named, not made again at every start.
    if (damaged) {
        const std::string copy = store.keep_damaged_copy(target);
        if (!copy.empty())
            stored.notices.push_back("A copy of the file as it was is kept as \"" + copy + "\".");
        else
            stored.file_problem = "The strategies file \"" + file.path + "\" is damaged and no copy of it could be "
                                  "kept. Nothing is saved over it and none of this account's strategies starts "
                                  "until a copy can be kept (it is tried again when the account is chosen again, "
                                  "or at the next start); what is changed here is not kept.";
    } else if (!read.lasting_damage.empty()) {
        // Nothing of it is lost to a save (it goes back as the file holds it): the copy is
        // for the trader, and a failed one keeps nothing from being saved.
        bool earlier = false;
        const std::string copy = store.keep_damaged_copy(target, read.lasting_damage, earlier);
        if (copy.empty())
            stored.notices.push_back("No copy of the file could be kept; what is damaged in it is written back as "
                                     "the file holds it.");
        else if (earlier)
            stored.notices.push_back("A copy of the file that holds this damage is kept as \"" + copy +
                                     "\" already; no other is kept.");
        else
            stored.notices.push_back("A copy of the file as it was is kept as \"" + copy + "\".");
    }
    if (!file.other_kind_file.empty())
        stored.notices.insert(stored.notices.begin(), other_kind_notice(file));
    if (read.status == StrategiesRead::Status::Nothing || read.status == StrategiesRead::Status::Unreadable)
        return stored;

    stored.found = true;
    stored.strategies = std::move(read.strategies);
    stored.shared_col_w = read.shared_col_w;
    return stored;
}

void NodeChainEditor::set_file_problem_locked(const std::string& target, const std::string& problem,
                                              std::vector<AlgoWindow>& list)
{
    if (problem.empty()) {
        unwritable_.erase(target);
        return;
    }
    unwritable_[target] = problem;
    for (AlgoWindow& w : list)
        w.store_problem = kNotStoredReason;
}

void NodeChainEditor::mark_if_not_stored_locked(AlgoWindow& window) const
{
    if (unwritable_.contains(account))
        window.store_problem = kNotStoredReason;
}

void NodeChainEditor::load_all_strategies(const std::string& target)
{
    if (target.empty())
        return;
    StoredStrategies stored = read_stored(target);
    auto lock = lock_strategies();
    load_notices = stored.notices;
    set_file_problem_locked(target, stored.file_problem, stored.strategies);
    if (!stored.found)
        return;
    shared_col_w = stored.shared_col_w;
    strategies = std::move(stored.strategies);
    start_reading_run_logs_locked(target);
}

void NodeChainEditor::start_reading_run_logs_locked(const std::string& target)
{
    const uint64_t generation = ++load_generation_;
    std::vector<LogToRead> logs;
    StrategyFiles& store = file_store();
    for (const AlgoWindow& w : strategies)
        logs.push_back({w.id, w.title, store.log_appends(target, w.title)});
    if (target.empty() || logs.empty()) {
        // Nothing to read, but a read of the previous account's logs must not go on
        // (it may cut or split them after that account is gone): an empty job
        // supersedes it.
        run_logs_.submit([](std::stop_token) {});
        return;
    }
    run_logs_.submit([this, generation, target, logs = std::move(logs)](std::stop_token stop) {
        read_run_logs(stop, generation, target, logs);
    });
}

void NodeChainEditor::read_run_logs(std::stop_token stop, uint64_t generation, const std::string& target,
                                    const std::vector<LogToRead>& logs)
{
    StrategyFiles& store = file_store();
    for (const LogToRead& item : logs) {
        if (stop.stop_requested())
            return;
        // One more character than is shown, so a cut line is marked as cut.
        StrategyFiles::LogTail tail =
            store.read_log_tail(target, item.title, kRunLogReadRecords, kMaxLogDisplayBytes + 4, stop);
        // Lines appended since the list was read are in the live log already.
        const uint64_t fresh = tail.appends > item.appends ? tail.appends - item.appends : 0;
        tail.records.resize(tail.records.size() - std::min<uint64_t>(fresh, tail.records.size()));
        std::vector<LogEntry> history = run_log_from_records(tail.records, kRunLogLines);
        std::string message;
        if (!tail.unreadable.empty()) {
            message = "The run log of \"" + item.title + "\" cannot be read (" + tail.unreadable +
                      "): its earlier lines are not shown.";
            std::fprintf(stderr, "zelkmar: %s\n", message.c_str());
        }
        if (tail.damaged) {
            message = "The run log of \"" + item.title + "\" ended in a damaged record; the lines before it were kept";
            message += tail.damaged_copy.empty() ? "." : " and the file as it was is kept as \"" + tail.damaged_copy + "\".";
        }

        auto lock = lock_strategies();
        if (generation != load_generation_)
            return;
        if (!message.empty())
            load_notices.push_back(std::move(message));
        for (AlgoWindow& w : strategies) {
            if (w.id != item.id)
                continue;
            w.run_log.insert(w.run_log.end(), std::make_move_iterator(history.begin()),
                             std::make_move_iterator(history.end()));
            trim_run_log(w.run_log, kRunLogLines, kRunLogLines);
            break;
        }
    }
}

void NodeChainEditor::ensure_loaded_for_account(const std::string& target, const std::vector<std::string>& watch_list,
                                                const OrderIdMigration& migrate)
{
    std::string previous;
    {
        auto lock = lock_strategies();
        if (loaded && target == account)
            return;
        if (loaded)
            previous = account;
    }
    if (!previous.empty())
        save_all_strategies(previous);

    StoredStrategies stored = read_stored(target);
    std::vector<AlgoWindow>& list = stored.strategies;
    // A file that is not written: nothing of it is given an id or tags orders.
    const bool writable = stored.file_problem.empty();
    for (AlgoWindow& w : list) {
        // A symbol the file held unreadable stays refused: the trader chooses one.
        if (w.ticker.empty() && !watch_list.empty() && !holds_stored_damage(w.refused, "ticker"))
            w.ticker = watch_list.front();
    }
    const bool stand_in = list.empty() && !writable;
    if (list.empty()) {
        // Strategies recovered from a damaged file are never joined by a fresh one; a
        // file that could not be read shows a stand-in that is never stored.
        AlgoWindow w;
        w.title = writable ? "STRATEGY 1" : kFileNotReadTitle;
        w.ticker = watch_list.empty() ? "BTCUSDT" : watch_list.front();
        w.side = 0;
        w.locked = !writable;
        w.strategy_id = writable ? generate_strategy_id() : 0;
        list.push_back(std::move(w));
    }
    {
        auto lock = lock_strategies();
        set_file_problem_locked(target, stored.file_problem, list);
    }
    bool assigned = false;
    for (AlgoWindow& w : list) {
        // A strategy kept unreadable is written back as the file held it, id or none; one
        // whose id the file held damaged keeps it refused (a new one would part it from
        // its orders).
        if (writable && w.strategy_id == 0 && !holds_stored_damage(w.refused, kUnreadableKey) &&
            !holds_stored_damage(w.refused, "strategy_id")) {
            w.strategy_id = generate_strategy_id();
            assigned = true;
        }
    }
    if (assigned && !target.empty()) {
        for (AlgoWindow& w : list)
            w.script = ScriptGenerator::generate(w.blocks, w);
        save_list(target, list, stored.shared_col_w);
    }
    if (migrate && writable) {
        std::vector<std::pair<std::string, uint64_t>> pairs;
        for (const AlgoWindow& w : list) {
            if (!w.title.empty() && w.strategy_id != 0)
                pairs.emplace_back(w.title, w.strategy_id);
        }
        migrate(pairs);
    }

    auto lock = lock_strategies();
    strategies = std::move(list);
    if (stored.found)
        shared_col_w = stored.shared_col_w;
    load_notices = std::move(stored.notices);
    loaded = true;
    account = target;
    stand_in_ = stand_in;
    start_reading_run_logs_locked(target);
}

std::string NodeChainEditor::save_problem() const
{
    std::string target;
    {
        auto lock = lock_strategies();
        target = account;
    }
    return target.empty() ? std::string() : writer_.failure(target);
}

std::string NodeChainEditor::file_problem() const
{
    auto lock = lock_strategies();
    auto it = unwritable_.find(account);
    return it == unwritable_.end() ? std::string() : it->second;
}

void NodeChainEditor::collect_file_notices_locked()
{
    std::vector<std::string> notices = file_store().take_notices();
    load_notices.insert(load_notices.end(), std::make_move_iterator(notices.begin()),
                        std::make_move_iterator(notices.end()));
}
