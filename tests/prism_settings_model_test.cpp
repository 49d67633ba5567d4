// ctest-libs: windows
// ctest-labels: asan
// The parameters window's decisions without drawing: field parsing and refusal,
// APPLY storing only what differs, RESET, binding to an account's file and what
// reaches the engine at each step.
#include "windows/prism/prism_settings_model.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

using namespace PrismSettings;
using Prism::Param;

namespace {

// Records what the model hands to the engine.
struct FakeEngine {
    // Holds the last EngineParams the model handed over. It stays empty until the first apply, so
    // config() and overrides() may only be called after at least one hand-over.
    std::optional<Prism::EngineParams> params;
    // Counts hand-overs, so a test can check that a refused APPLY or a set_symbols call pushed
    // nothing new.
    int applies = 0;

    // The link's base_config yields a default-constructed EngineConfig, the base that untouched
    // settings fall back to. Its apply captures this, so the FakeEngine must outlive every Model
    // holding the link.
    EngineLink link()
    {
        return EngineLink{
            .base_config = [] { return Prism::EngineConfig{}; },
            .apply =
                [this](Prism::EngineParams p) {
                    params = std::move(p);
                    ++applies;
                },
        };
    }
    // Dereferences params without a check, which is why it needs a hand-over to have happened
    // first.
    const Prism::EngineConfig& config() const { return params->config; }
    // Looks the symbol up through for_symbol on the last params, so it sees the overrides as the
    // engine received them.
    const Prism::SymbolConfig& overrides(const std::string& symbol) const { return params->for_symbol(symbol); }
};

// Acts like a user typing into one field: the text goes into the row's buffer for p, and the row
// is marked dirty as the window would mark it.
void type(AccordionRowState& row, Param p, const char* text)
{
    // The "%s" format with kBufferSize keeps the buffer NUL-terminated and cuts any longer text at
    // the buffer's end.
    std::snprintf(row.buffers[int(p)].data(), kBufferSize, "%s", text);
    row.dirty = true;
}
// Reads the field's buffer up to its terminating NUL, giving exactly what the field would show.
std::string text(const AccordionRowState& row, Param p) { return row.buffers[int(p)].data(); }

class PrismSettingsModelTest : public testing::Test {
protected:
    // The engine link is set before bind, so the hand-over that bind makes already reaches the
    // fake.
    PrismSettingsModelTest()
    {
        model.engine = engine.link();
        model.bind(dir.dir(), "alice", {"BTCUSDT", "ETHUSDT"});
    }
    // Reloads the account's file from disk each time, so checks see what was written rather than
    // the model's memory. The name is the account plus "_prism_cfg.bin", as config_path builds it.
    Prism::PrismConfigStore saved(const std::string& account = "alice") const
    {
        Prism::PrismConfigStore s;
        s.load(dir.file(account + "_prism_cfg.bin"));
        return s;
    }

    // Members are built in this order and destroyed in reverse, so the model goes first while the
    // engine and the directory it uses still exist.
    TempDir dir;
    FakeEngine engine;
    Model model;
};

TEST(PrismSettingsFields, ParseTable)
{
    struct Case {
        Param p;
        const char* text;
        std::optional<double> value;
    };
    // An empty optional means the text is refused. Any value present is what APPLY would store for
    // that field.
    const Case cases[] = {
        {Param::EmaSlow, "21", 21},
        {Param::EmaSlow, "", 50},            // an empty field: the fall-back
        {Param::EmaSlow, "30.0", 30},
        // Only a plain decimal is a value: nothing is read from a part of the text.
        {Param::EmaSlow, "abc", std::nullopt},
        {Param::EmaSlow, "30.9", std::nullopt}, // not whole
        {Param::EmaSlow, "2e1", std::nullopt},
        {Param::EmaSlow, "21x", std::nullopt},
        {Param::EmaSlow, "0", std::nullopt}, // below the range
        {Param::EmaSlow, "99999999999999", std::nullopt},
        {Param::KAtr, "1.25", 1.25},
        {Param::KAtr, "1e999", std::nullopt}, // infinite
        {Param::KAtr, "nan", std::nullopt},
        {Param::KAtr, "-1", std::nullopt},
        {Param::KAtr, "*", std::nullopt},
        {Param::KAtr, "1,25", std::nullopt},
        {Param::Sentiment, "-2.5", -2.5},
        {Param::Sentiment, "-9999", std::nullopt}, // the file's unset mark
        {Param::TrendTfs, "7", std::nullopt},
        {Param::BodyMin, "1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The check compares optional<double> exactly, so a refused text must give nullopt and an
        // accepted one the same double.
        EXPECT_EQ(parse_field(c.p, c.text), c.value);
    }
}

TEST(PrismSettingsFields, FormatKeepsFourDigitsUnlessTheValueWouldChange)
{
    // Whole values print with no decimal point: 45.0 gives "45".
    EXPECT_EQ(format_value(Param::ThrTrend, 45.0), "45");
    EXPECT_EQ(format_value(Param::KAtr, 1.1), "1.1");
    EXPECT_EQ(format_value(Param::Sentiment, -1.0), "-1");
    EXPECT_EQ(format_value(Param::EmaSlow, 50), "50");
    EXPECT_EQ(format_value(Param::KAtr, 1.23456), "1.23456"); // "%.4g" would store 1.235 at the next APPLY
}

TEST(PrismSettingsFields, ConfigPathRefusesUnsafeNames)
{
    // The directory, account name and suffix are joined as they stand. A name holding a slash, or
    // an empty name, gives "" instead of a path.
    EXPECT_EQ(config_path("/d/", "default"), "/d/default_prism_cfg.bin");
    EXPECT_EQ(config_path("/d/", "a/b"), "");
    EXPECT_EQ(config_path("/d/", ""), "");
}

TEST_F(PrismSettingsModelTest, InitialBuffersShowTheDefaults)
{
    // The fifteen texts are listed in Param index order, so adding or reordering parameters means
    // changing this list to match.
    const char* expected[] = {"50", "1.1", "2", "0.35", "45", "50", "75", "25", "55",
                              "0.14", "-1", "3", "0.2", "3", "80"};
    for (int i = 0; i < Prism::kParamCount; ++i)
        EXPECT_EQ(text(model.global_row, Param(i)), expected[i]) << i;
    // A symbol row without overrides shows the global fall-back for each field.
    EXPECT_EQ(text(model.row("BTCUSDT"), Param::ThrTrend), "45");
    // Defaults shown in the fields do not count as stored global values.
    EXPECT_FALSE(model.global_has_values());
}

TEST_F(PrismSettingsModelTest, SymbolApplyStoresOnlyWhatDiffersFromTheGlobalValues)
{
    // This sets the global value directly, without APPLY, so the symbol comparison below uses the
    // model's cfg.global as its reference.
    model.cfg.global.thr_trend = 40.0;
    AccordionRowState& btc = model.row("BTCUSDT");
    type(btc, Param::EmaSlow, "50");    // equals the fall-back: not stored
    type(btc, Param::ThrTrend, "40");   // equals the global value: not stored
    type(btc, Param::KAtr, "1.3");
    // 25.0000000001 is 1e-10 away from 25, within the 1e-9 tolerance, so the field counts as
    // unchanged.
    type(btc, Param::RsiOs, "25.0000000001"); // within 1e-9 of the fall-back
    ASSERT_TRUE(model.apply_symbol("BTCUSDT"));
    EXPECT_FALSE(btc.dirty);

    // at() would throw if no entry existed; the k_atr change is what makes one.
    const Prism::SymbolConfigEdit& entry = model.cfg.per_symbol.at("BTCUSDT");
    EXPECT_EQ(entry.k_atr, 1.3);
    // Each field equal to its reference leaves its optional in the entry empty.
    EXPECT_FALSE(entry.ema_slow || entry.thr_trend || entry.rsi_os || entry.max_bars);
    EXPECT_EQ(saved().per_symbol.at("BTCUSDT"), entry);
    EXPECT_EQ(engine.overrides("BTCUSDT").k_atr, 1.3);
    EXPECT_FALSE(engine.overrides("BTCUSDT").ema_slow.has_value());

    // Back to the reference values: the entry goes, the engine gets empty overrides.
    type(btc, Param::KAtr, "1.1");
    // With k_atr back at 1.1 no field differs any more, so the whole per-symbol entry is removed
    // rather than kept empty.
    ASSERT_TRUE(model.apply_symbol("BTCUSDT"));
    EXPECT_EQ(model.cfg.per_symbol.count("BTCUSDT"), 0u);
    EXPECT_FALSE(model.symbol_has_values("BTCUSDT"));
    EXPECT_FALSE(engine.overrides("BTCUSDT").k_atr.has_value());
    EXPECT_EQ(saved().per_symbol.count("BTCUSDT"), 0u);
}

TEST_F(PrismSettingsModelTest, RefusedFieldBlocksApplyAndNothingReachesTheEngine)
{
    // The count before the edits; neither refused APPLY may raise it.
    const int pushes = engine.applies;
    type(model.row("BTCUSDT"), Param::KAtr, "1e999");
    EXPECT_FALSE(model.apply_symbol("BTCUSDT"));
    type(model.global_row, Param::EmaSlow, "0");
    EXPECT_FALSE(model.apply_global());
    EXPECT_EQ(engine.applies, pushes);
    EXPECT_FALSE(model.global_has_values());
    // No file appears, because a refused APPLY stores nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.file("alice_prism_cfg.bin")));
}

TEST_F(PrismSettingsModelTest, GlobalApplySetsAllFifteenAndReachesTheEngine)
{
    type(model.global_row, Param::ThrTrend, "35");
    type(model.global_row, Param::RegimeHyst, "5");
    model.row("BTCUSDT").dirty = true; // unapplied edits stay as typed
    type(model.row("BTCUSDT"), Param::ThrTrend, "44");
    // Global APPLY stores every parameter, including the fields left at their defaults, which is
    // what the loop below checks.
    ASSERT_TRUE(model.apply_global());
    for (int i = 0; i < Prism::kParamCount; ++i)
        EXPECT_TRUE(Prism::get_param(model.cfg.global, Param(i)).has_value()) << i;
    EXPECT_TRUE(model.global_has_values());
    EXPECT_EQ(saved().global, model.cfg.global);
    ASSERT_TRUE(engine.params);
    EXPECT_EQ(engine.config().thr_trend, 35.0);
    EXPECT_EQ(engine.config().regime_hyst, 5);
    // Fields the model does not set keep the value from base_config.
    EXPECT_EQ(engine.config().workers, Prism::EngineConfig{}.workers); // the base stays
    // rsi_bull_low has no engine-wide field: the global value reaches every symbol.
    EXPECT_EQ(engine.overrides("ETHUSDT").rsi_bull_low, 55.0);
    // A clean symbol row shows the new global value, an edited one keeps its text.
    EXPECT_EQ(text(model.row("ETHUSDT"), Param::ThrTrend), "35");
    // The dirty symbol row keeps its typed "44" instead of taking the new global 35.
    EXPECT_EQ(text(model.row("BTCUSDT"), Param::ThrTrend), "44");

    type(model.global_row, Param::RsiBullLow, "60");
    ASSERT_TRUE(model.apply_global());
    EXPECT_EQ(engine.overrides("ETHUSDT").rsi_bull_low, 60.0);

    // RESET clears all global values. The fields go back to the defaults and the engine gets the
    // base config again.
    model.reset_global();
    EXPECT_FALSE(model.global_has_values());
    EXPECT_FALSE(engine.overrides("ETHUSDT").rsi_bull_low.has_value());
    EXPECT_EQ(text(model.global_row, Param::ThrTrend), "45");
    EXPECT_EQ(engine.config().thr_trend, Prism::EngineConfig{}.thr_trend);
    EXPECT_FALSE(saved().global.thr_trend.has_value());
}

TEST_F(PrismSettingsModelTest, SymbolReset)
{
    // 4 differs from the default shown in the MaxBars field, so APPLY stores it as an override.
    type(model.row("ETHUSDT"), Param::MaxBars, "4");
    ASSERT_TRUE(model.apply_symbol("ETHUSDT"));
    EXPECT_EQ(engine.overrides("ETHUSDT").max_bars, 4);
    model.reset_symbol("ETHUSDT");
    EXPECT_FALSE(model.symbol_has_values("ETHUSDT"));
    EXPECT_FALSE(engine.overrides("ETHUSDT").max_bars.has_value());
    // After RESET the field shows the fall-back again, "2" here.
    EXPECT_EQ(text(model.row("ETHUSDT"), Param::MaxBars), "2");
    EXPECT_EQ(saved().per_symbol.count("ETHUSDT"), 0u);
}

TEST_F(PrismSettingsModelTest, BindingAnotherAccountReadsOnlyItsFileAndPushesItsValues)
{
    type(model.global_row, Param::ThrTrend, "30");
    ASSERT_TRUE(model.apply_global());
    type(model.row("BTCUSDT"), Param::EmaSlow, "20");
    ASSERT_TRUE(model.apply_symbol("BTCUSDT"));

    // The second account's file is written straight through the store, without the model.
    Prism::PrismConfigStore bob;
    bob.symbol("ETHUSDT").rsi_ob = 80.0;
    ASSERT_TRUE(bob.save(dir.file("bob_prism_cfg.bin")));
    // Rebinding replaces the model's whole configuration with what the other file holds. The
    // earlier account's global and symbol values disappear from the model and the engine.
    model.bind(dir.dir(), "bob", {"BTCUSDT", "ETHUSDT"});

    EXPECT_FALSE(model.global_has_values());
    EXPECT_FALSE(model.symbol_has_values("BTCUSDT"));
    EXPECT_EQ(text(model.row("BTCUSDT"), Param::EmaSlow), "50");
    EXPECT_EQ(text(model.row("ETHUSDT"), Param::RsiOb), "80");
    EXPECT_EQ(engine.config().thr_trend, Prism::EngineConfig{}.thr_trend);
    EXPECT_FALSE(engine.overrides("BTCUSDT").ema_slow.has_value());
    EXPECT_EQ(engine.overrides("ETHUSDT").rsi_ob, 80.0);

    // A change now lands in bob's file only, without alice's values.
    type(model.row("ETHUSDT"), Param::RsiOs, "20");
    // The save goes to the second account's file only. The first account's file keeps its own
    // entry, as the checks below show.
    ASSERT_TRUE(model.apply_symbol("ETHUSDT"));
    EXPECT_FALSE(saved("bob").global.thr_trend.has_value());
    EXPECT_EQ(saved("bob").per_symbol.count("BTCUSDT"), 0u);
    EXPECT_EQ(saved("alice").per_symbol.at("BTCUSDT").ema_slow, 20);
}

TEST_F(PrismSettingsModelTest, ANewWatchListSymbolGetsItsRowAndSavedOverrides)
{
    Prism::PrismConfigStore carol;
    carol.symbol("SOLUSDT").k_atr = 1.5;
    // The stored overrides name a symbol that is not in the watch list given to bind.
    ASSERT_TRUE(carol.save(dir.file("carol_prism_cfg.bin")));
    model.bind(dir.dir(), "carol", {"BTCUSDT"});
    // Only the listed symbol is followed, even though the file also holds SOLUSDT.
    EXPECT_EQ(model.symbols, std::vector<std::string>{"BTCUSDT"});

    // Adding the symbol to the list gives it a row showing its stored k_atr, and the engine
    // receives its overrides.
    model.set_symbols({"BTCUSDT", "SOLUSDT"});
    EXPECT_EQ(model.symbols.size(), 2u);
    EXPECT_EQ(text(model.row("SOLUSDT"), Param::KAtr), "1.5");
    EXPECT_EQ(engine.overrides("SOLUSDT").k_atr, 1.5);
}

TEST_F(PrismSettingsModelTest, AnUnsafeAccountNameIsNeverAFileName)
{
    // "../x" contains a slash, so config_path refuses it and no file path is set.
    model.bind(dir.dir(), "../x", {"BTCUSDT"});
    EXPECT_TRUE(model.cfg_path.empty());
    type(model.global_row, Param::ThrTrend, "30");
    // APPLY still succeeds, but save_problem says the change lasts for this session only.
    EXPECT_TRUE(model.apply_global()); // applied to the engine, stored nowhere
    EXPECT_EQ(engine.config().thr_trend, 30.0);
    EXPECT_NE(model.save_problem.find("this session only"), std::string::npos) << model.save_problem;
    // The directory stays empty: nothing is written under any name.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A watch list of 10,000: one hand-over to the engine holding only stored
// entries, and no row until one is looked at.
TEST_F(PrismSettingsModelTest, ALongWatchListCostsOneHandOverAndNoRows)
{
    Prism::PrismConfigStore stored;
    stored.symbol("W42USDT").k_atr = 1.5;
    ASSERT_TRUE(stored.save(dir.file("dave_prism_cfg.bin")));
    std::vector<std::string> list;
    for (int i = 0; i < 10'000; ++i)
        list.push_back("W" + std::to_string(i) + "USDT");

    // A separate Model shares the fake engine, so the hand-overs counted are only those of this
    // bind.
    Model fresh;
    fresh.engine = engine.link();
    const int before = engine.applies;
    fresh.bind(dir.dir(), "dave", list);
    // A single bind causes exactly one hand-over, whatever the list's length.
    EXPECT_EQ(engine.applies, before + 1);
    // The hand-over carries only the one stored entry, not one entry per listed symbol.
    EXPECT_EQ(engine.params->per_symbol.size(), 1u);
    EXPECT_EQ(engine.overrides("W42USDT").k_atr, 1.5);
    // No row exists until row() is called for a symbol.
    EXPECT_TRUE(fresh.rows.empty());

    list.push_back("NEWUSDT");
    fresh.set_symbols(list);
    // Adding a symbol with no stored entry causes no hand-over here.
    EXPECT_EQ(engine.applies, before + 1);
    EXPECT_EQ(fresh.symbols.size(), 10'001u);
    EXPECT_EQ(text(fresh.row("W42USDT"), Param::KAtr), "1.5");
}

// A save that fails leaves the values applied for the session, says why, and
// keeps the row modified so APPLY can try again.
TEST_F(PrismSettingsModelTest, AFailedSaveIsShownAndApplyStaysAvailable)
{
    const std::string path = dir.file("alice_prism_cfg.bin");
    // A directory in the file's place makes the save fail, and the message names the directory.
    std::filesystem::create_directory(path);
    type(model.global_row, Param::ThrTrend, "35");
    ASSERT_TRUE(model.apply_global());
    EXPECT_EQ(engine.config().thr_trend, 35.0);
    EXPECT_NE(model.save_problem.find("this session only"), std::string::npos) << model.save_problem;
    EXPECT_NE(model.save_problem.find("directory"), std::string::npos) << model.save_problem;
    // The row stays dirty, so APPLY remains available to retry the save.
    EXPECT_TRUE(model.global_row.dirty);

    type(model.row("BTCUSDT"), Param::KAtr, "1.4");
    ASSERT_TRUE(model.apply_symbol("BTCUSDT"));
    EXPECT_TRUE(model.row("BTCUSDT").dirty);
    EXPECT_EQ(engine.overrides("BTCUSDT").k_atr, 1.4);

    // Once the directory is gone the retry succeeds, and it writes both the global value and the
    // BTCUSDT entry applied while saving failed.
    std::filesystem::remove(path);
    ASSERT_TRUE(model.apply_global());
    EXPECT_TRUE(model.save_problem.empty());
    EXPECT_FALSE(model.global_row.dirty);
    EXPECT_EQ(saved().global.thr_trend, 35.0);
    EXPECT_EQ(saved().per_symbol.at("BTCUSDT").k_atr, 1.4);
}

// A stored value its field cannot show exactly is marked with its full text and
// is never stored again from the cut text; a typed value clears the mark.
TEST_F(PrismSettingsModelTest, AValueTheFieldCannotShowIsMarkedAndNeverRestoredCut)
{
    struct Case {
        const char* name;
        double value;
        const char* full;
    };
    const Case cases[] = {
        {"too long and out of range", 1.7976931348623157e308, "1.7976931348623157e+308"},
        {"too long in range", 45.123456789012344, "45.123456789012344"},
    };
    // Each case rebinds to a file holding a value too long for its field, once in the global row
    // and once in a symbol row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prism::PrismConfigStore file;
        file.global.thr_trend = c.value;
        file.symbol("BTCUSDT").thr_range = c.value;
        ASSERT_TRUE(file.save(dir.file("erin_prism_cfg.bin")));
        model.bind(dir.dir(), "erin", {"BTCUSDT"});

        const int i = int(Param::ThrTrend);
        // field_problem reports the stored value with its full text, so the user can see what the
        // cut field hides.
        const std::optional<std::string> problem = model.field_problem(model.global_row, i);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.full), std::string::npos) << *problem;
        // APPLY is refused while the mark stands, so the cut text never replaces the stored value,
        // as the file checks below confirm.
        EXPECT_FALSE(model.apply_global());
        EXPECT_TRUE(model.field_problem(model.row("BTCUSDT"), int(Param::ThrRange)));
        EXPECT_FALSE(model.apply_symbol("BTCUSDT"));
        EXPECT_EQ(saved("erin").global.thr_trend, c.value);
        EXPECT_EQ(saved("erin").per_symbol.at("BTCUSDT").thr_range, c.value);

        // Typing a new value clears the mark and lets APPLY store it.
        type(model.global_row, Param::ThrTrend, "40");
        EXPECT_FALSE(model.field_problem(model.global_row, i));
        ASSERT_TRUE(model.apply_global());
        EXPECT_EQ(saved("erin").global.thr_trend, 40.0);
    }
}

TEST_F(PrismSettingsModelTest, ADamagedFileIsReportedAndKeptAside)
{
    const std::string path = dir.file("frank_prism_cfg.bin");
    // Text that is not a parameter file, for bind to read.
    std::ofstream(path) << "not a parameter file";
    model.bind(dir.dir(), "frank", {"BTCUSDT"});
    EXPECT_NE(model.file_problem.find("damaged"), std::string::npos) << model.file_problem;
    // bind reports the file as damaged, moves it out of its path, and starts from empty values.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(model.global_has_values());
    // Binding another account clears the report.
    model.bind(dir.dir(), "alice", {"BTCUSDT"});
    EXPECT_TRUE(model.file_problem.empty());
}

// The file holds one entry per symbol the engine can follow; a further symbol
// is refused with the reason rather than making a file that would not be read.
TEST_F(PrismSettingsModelTest, SymbolsBeyondTheFilesCapAreRefused)
{
    // The store is filled to kMaxSymbolEntries directly, without APPLY or saving.
    for (size_t i = 0; i < Prism::PrismConfigStore::kMaxSymbolEntries; ++i)
        model.cfg.symbol("S" + std::to_string(i) + "USDT").k_atr = 1.5;
    type(model.row("BTCUSDT"), Param::KAtr, "1.4");
    // A new symbol's entry would exceed the cap, so APPLY is refused with an "at most" message and
    // no entry is added.
    EXPECT_FALSE(model.apply_symbol("BTCUSDT"));
    EXPECT_NE(model.save_problem.find("at most"), std::string::npos) << model.save_problem;
    EXPECT_FALSE(model.symbol_has_values("BTCUSDT"));

    // Changing an existing entry does not raise the count, so it is still accepted and the message
    // clears.
    type(model.row("S0USDT"), Param::KAtr, "1.3"); // an existing entry may still change
    EXPECT_TRUE(model.apply_symbol("S0USDT"));
    EXPECT_TRUE(model.save_problem.empty());
}

} // namespace
