// The strategies JSON as a whole: the list of strategies, its layout values, what
// every read of it does once its strategies are read (ids and titles kept apart,
// references resolved, every problem said), and the reading of a text that does not read
// as a whole (StrategiesSalvage).
#include "strategy/block_tree.h"
#include "strategy/strategies_salvage.h"
#include "strategy/stored_damage.h"
#include "strategy/stored_fields.h"
#include "strategy/stored_json.h"
#include "strategy/strategy_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

using nlohmann::json;

namespace {

constexpr std::string_view kLayoutKeys[] = {"curr_gs", "shared_col_w"};

std::string strategy_label(size_t number, const std::string& title)
{
    std::string where = "Strategy " + std::to_string(number);
    if (!title.empty())
        where += " \"" + title + "\"";
    return where;
}

// The layout values (`top`: the top object; `first`: the first strategy of the older
// form) and the factor the layout is rescaled by from the scale the file was written at.
// `whole`: the top object as the file holds it (a missing value is said).
float read_layout(const json* top, const json* first, float ui_scale, bool whole, StrategiesRead& r)
{
    RefusedTexts unused;
    double saved_scale = 1.0;
    if (top) {
        // A damaged layout value costs the layout, not the strategies.
        StoredFields layout(*top, unused, &r.notices, "The strategies file");
        if (whole)
            layout.expect(kLayoutKeys, nullptr, "");
        r.shared_col_w = layout.layout("shared_col_w", 0.0f);
        saved_scale = layout.number("curr_gs", 1.0);
    } else if (first && first->is_object()) {
        StoredFields layout(*first, unused, &r.notices, "The strategies file");
        r.shared_col_w = layout.layout("l_c_w", 0.0f);
    }
    if (!std::isfinite(saved_scale) || saved_scale <= 0.0)
        saved_scale = 1.0;
    return StoredFields::to_float(ui_scale / saved_scale);
}

// One strategy read from the file, with its number in the file's list and what its
// reading noted.
struct ReadStrategy {
    AlgoWindow window;
    size_t number = 0;
    std::vector<std::string> notes;
};

// Two strategies of one id would share their orders and their budgets' credits (both
// are matched by it): the later one gets none, and a new one on the way in (the
// account's load gives it, as to any strategy without an id).
void separate_shared_ids(std::vector<ReadStrategy>& read)
{
    std::map<uint64_t, size_t> first_with;
    for (size_t i = 0; i < read.size(); ++i) {
        AlgoWindow& w = read[i].window;
        if (w.strategy_id == 0 || holds_stored_damage(w.refused, kUnreadableKey))
            continue;
        const auto [it, fresh] = first_with.try_emplace(w.strategy_id, i);
        if (fresh)
            continue;
        read[i].notes.push_back(strategy_label(read[i].number, w.title) + ": it has the id of " +
                                strategy_label(read[it->second].number, read[it->second].window.title) +
                                " (\"strategy_id\" " + std::to_string(w.strategy_id) +
                                "); it gets a new id, so the two share no order and no budget credit.");
        w.strategy_id = 0;
    }
}

// What every read does once the strategies are read: ids and titles kept apart,
// references resolved, and every problem listed, in file order.
void finish_read(std::vector<ReadStrategy>& read, StrategiesRead& r)
{
    separate_shared_ids(read);
    for (ReadStrategy& s : read)
        r.strategies.push_back(std::move(s.window));
    // A strategy kept unreadable must not share its title with another (it would keep
    // that one from starting). The titles are counted once: a file may hold many.
    std::map<std::string, size_t> titles;
    for (const AlgoWindow& w : r.strategies)
        ++titles[w.title];
    for (AlgoWindow& w : r.strategies) {
        if (!holds_stored_damage(w.refused, kUnreadableKey) || titles[w.title] < 2)
            continue;
        --titles[w.title];
        while (titles[w.title] > 0)
            w.title += "*";
        ++titles[w.title];
    }
    // References are resolved against the whole list: one that names no strategy stays
    // missing until the trader chooses.
    mark_missing_references(r.strategies);
    r.lost_something = r.lost_something || !r.notices.empty(); // the layout values
    for (size_t i = 0; i < r.strategies.size(); ++i) {
        const AlgoWindow& w = r.strategies[i];
        r.lost_something = r.lost_something || !read[i].notes.empty();
        const std::string where = strategy_label(read[i].number, w.title);
        for (std::vector<std::string>& forms : repeated_keys_texts(w))
            r.lasting_damage.push_back(std::move(forms));
        for (const StoredDamage& d : strategy_damage(w))
            r.notices.push_back(where + ": " + d.text() + "; it does not start until this is mended.");
        r.notices.insert(r.notices.end(), read[i].notes.begin(), read[i].notes.end());
    }
}

// Keys given again with the value they had lose nothing, but the next save writes each
// once: said, so the file as it was is kept first.
std::string given_again_text(size_t keys)
{
    return keys == 1 ? std::string("it gives a key again with the value it had; the next save writes it once.")
                     : "it gives " + std::to_string(keys) +
                           " keys again with the value they had; the next save writes each once.";
}

// Bytes of the file as a notice shows them: control bytes as \u00XX, cut after 60.
std::string printable_bytes(std::string_view bytes)
{
    std::string shown;
    for (const char c : bytes.substr(0, 60)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return bytes.size() > 60 ? shown + "..." : shown;
}

std::string strategies_count(size_t n)
{
    return std::to_string(n) + (n == 1 ? " strategy" : " strategies");
}

// Where bytes that belong to no strategy were left out, a few places by name.
void say_stray_bytes(const StrategiesSalvage::Salvage& found, std::vector<std::string>& head)
{
    constexpr size_t kNamed = 5;
    for (size_t i = 0; i < found.stray.size() && i < kNamed; ++i) {
        const size_t at = found.stray[i];
        const auto before = static_cast<size_t>(
            std::count_if(found.pieces.begin(), found.pieces.end(), [&](const auto& p) { return p.offset < at; }));
        head.push_back("Bytes at byte " + std::to_string(at) + " of the text" +
                       (before == 0 ? std::string() : ", after strategy " + std::to_string(before)) +
                       ", belong to no strategy; they were left out.");
    }
    if (found.stray.size() > kNamed)
        head.push_back("Bytes that belong to no strategy were left out at " +
                       std::to_string(found.stray.size() - kNamed) + " more places.");
}

// A text that is not read as a whole (it does not parse, or nests deeper than this
// program writes, or its list is not where it belongs): every strategy that still reads
// on its own is loaded, and the notices, under `heading`, say exactly what was loaded
// and what was lost. `reads_otherwise`: the text is JSON that only nests too deep, so
// what is read and kept as it is writes it back whole.
StrategiesRead salvaged_read(std::string_view text, float ui_scale, const std::string& heading, bool reads_otherwise)
{
    StrategiesRead r;
    r.salvaged = true;
    const StrategiesSalvage::Salvage found = StrategiesSalvage::salvage_strategies(text, strategy_keys());
    if (!found.list) {
        r.status = StrategiesRead::Status::Unreadable;
        r.lost_something = true;
        r.summary = "no strategy in it could be read";
        r.notices.push_back(heading + ", and no list of strategies could be found in it: no strategy could be read.");
        return r;
    }
    const json* first = !found.pieces.empty() && found.pieces.front().value ? &*found.pieces.front().value : nullptr;
    const float factor = read_layout(found.array_form ? nullptr : &found.layout, found.array_form ? first : nullptr,
                                     ui_scale, false, r);
    for (const std::string& key : found.layout_dropped)
        r.notices.push_back("The strategies file: \"" + key +
                            "\" nests deeper than this program ever writes; it is back at its default.");
    for (const std::string& key : found.other_keys)
        r.notices.push_back("The strategies file holds \"" + key +
                            "\", which this program does not write; it is not written back.");
    const bool rescale = std::fabs(factor - 1.0f) > 0.001f;
    if (rescale)
        r.shared_col_w *= factor;

    r.status = StrategiesRead::Status::Complete;
    r.total = found.pieces.size();
    std::vector<ReadStrategy> read;
    std::vector<std::string> lost;
    for (size_t i = 0; i < found.pieces.size(); ++i) {
        const StrategiesSalvage::Piece& p = found.pieces[i];
        const size_t number = i + 1;
        ReadStrategy s;
        s.number = number;
        if (p.too_deep) {
            // Kept whole and written back as it is; it does not start.
            s.window = kept_strategy(*p.too_deep,
                                           "it nests " + std::to_string(p.depth) +
                                               " levels deep, deeper than this program ever writes" +
                                               (p.title.empty() ? std::string() : " (its title reads \"" + p.title + "\")") +
                                               "; it is kept as the file holds it",
                                           number);
            r.lasting_damage.push_back({*p.too_deep});
            read.push_back(std::move(s));
            continue;
        }
        if (!p.value) {
            ++r.lost;
            const std::string what = strategy_label(number, p.title);
            lost.push_back(p.cut ? what + " is cut off where the file ends: it was not loaded, and whatever followed "
                                          "it is lost."
                                 : what + " is damaged (at byte " + std::to_string(p.offset) +
                                       " of the text or after it) and could not be read: it was not loaded.");
            continue;
        }
        s.window = strategy_from_json(*p.value, factor, rescale, found.array_form, number, s.notes);
        const std::string where = strategy_label(number, s.window.title);
        if (!p.damaged_opening.empty())
            s.notes.insert(s.notes.begin(), where + ": its opening is damaged (the file holds " +
                                                printable_bytes(p.damaged_opening) +
                                                "); it was read from its second member on, and what the opening "
                                                "held is lost.");
        for (const StrategiesSalvage::OutOfRange& o : p.out_of_range)
            s.notes.push_back(number_past_range_note(where, o));
        if (p.agreeing > 0)
            s.notes.push_back(where + ": " + given_again_text(p.agreeing));
        read.push_back(std::move(s));
    }
    const size_t loaded = read.size();
    // Whatever did not read whole is lost to the next save, unless all that kept the text
    // from reading whole is kept as it is (nesting too deep to read).
    r.lost_something = !reads_otherwise || r.lost > 0 || !found.stray.empty() || found.ends_early;
    finish_read(read, r);

    // What was loaded and what was lost, before the problems of what was loaded.
    if (r.lost == 0 && !found.ends_early)
        r.summary = "every strategy in it could be read: " + strategies_count(loaded) + " loaded";
    else if (loaded == 0)
        r.summary = "no strategy in it could be read";
    else
        r.summary = strategies_count(loaded) + (loaded == 1 ? " was" : " were") + " read whole and loaded";
    if (r.lost > 0)
        r.summary += "; " + strategies_count(r.lost) + " could not be read";
    std::vector<std::string> head = {heading + ": " + r.summary + "."};
    head.insert(head.end(), lost.begin(), lost.end());
    if (found.ends_early && (found.pieces.empty() || !found.pieces.back().cut))
        head.push_back(found.pieces.empty() ? std::string("The file ends before its first strategy.")
                                            : "The file ends after strategy " + std::to_string(found.pieces.size()) +
                                                  ": whatever followed it is lost.");
    say_stray_bytes(found, head);
    r.notices.insert(r.notices.begin(), head.begin(), head.end());
    return r;
}

} // namespace

StrategiesRead strategies_from_json_text(std::string_view text, float ui_scale)
{
    StrategiesRead r;
    if (text.empty())
        return r;
    // Nesting deeper than this program writes is never made a value as a whole: each
    // strategy is read on its own, and one that nests so is kept as the file holds it.
    if (StrategiesSalvage::nesting_depth(text) > StrategiesSalvage::kMaxTextDepth)
        return salvaged_read(text, ui_scale, "The strategies file nests values deeper than this program ever writes",
                             json::accept(text));
    size_t agreeing = 0;
    const json top = StoredJson::parse(text, &agreeing);
    if (top.is_discarded())
        return salvaged_read(text, ui_scale, "The strategies file is damaged", false);
    const json* list = nullptr;
    float factor = 1.0f;
    if (const json* strategies = StoredFields::member(top, "strategies"); strategies && strategies->is_array()) {
        list = strategies;
        factor = read_layout(&top, nullptr, ui_scale, true, r);
        for (const auto& item : top.items()) {
            if (item.key() != "strategies" && std::find(std::begin(kLayoutKeys), std::end(kLayoutKeys), item.key()) == std::end(kLayoutKeys))
                r.notices.push_back("The strategies file holds \"" + item.key() +
                                    "\", which this program does not write; it is not written back.");
        }
    } else if (top.is_array()) {
        list = &top;
        factor = read_layout(nullptr, top.empty() ? nullptr : &top[0], ui_scale, true, r);
    } else if (top.is_object()) {
        // Its list is not under its name (a damaged key): found by how its strategies start.
        return salvaged_read(text, ui_scale, "The strategies file holds no list under \"strategies\"", false);
    }
    if (!list) {
        r.status = StrategiesRead::Status::Unreadable;
        r.notices.push_back("The strategies file holds no list of strategies.");
        return r;
    }
    if (agreeing > 0)
        r.notices.push_back("The strategies file: " + given_again_text(agreeing));
    const bool rescale = std::fabs(factor - 1.0f) > 0.001f;
    if (rescale)
        r.shared_col_w *= factor;

    r.total = list->size();
    r.status = StrategiesRead::Status::Complete;
    std::vector<ReadStrategy> read(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        read[i].number = i + 1;
        read[i].window = strategy_from_json((*list)[i], factor, rescale, list == &top, i + 1, read[i].notes);
    }
    finish_read(read, r);
    return r;
}
