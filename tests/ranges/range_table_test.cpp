// SPDX-License-Identifier: MIT
// Range tables against the cases every reader must pass alike, and the
// simulated unit's built-in table against what the simulator delivers.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "config.h"
#include "range_cases.h"
#include "range_table.h"

namespace korvex::ranges {
namespace {

// Parsed on the first call and kept for the rest of the run, so references into the table stay
// valid across tests.
const toml::table& Cases() {
    static const toml::table cases = toml::parse(kRangeCases);
    return cases;
}

// Accepts a TOML integer as well as a float, so a case may write 5 for 5.0. A node of another type
// throws std::bad_optional_access, which fails the test.
double Number(const toml::node& node) { return node.value<double>().value(); }

TEST(RangeTable, ConversionCases) {
    const toml::array& cases = *Cases()["convert"].as_array();
    // Without this an empty case list would pass with nothing checked.
    ASSERT_GT(cases.size(), 0u);
    for (const toml::node& node : cases) {
        const toml::table& c = *node.as_table();
        SCOPED_TRACE(c["name"].value_or(std::string()));
        RangeSpan span;
        span.volts_at_code_0 = c["volts_at_code_0"].value<double>().value();
        span.volts_at_code_4095 = c["volts_at_code_4095"].value<double>().value();
        // Scaled to the width of the span, so narrow and wide ranges are held to the same relative
        // precision; a 20 V span allows 2e-11 V. The absolute value keeps it positive for falling
        // spans.
        const double tolerance = 1e-12 * std::abs(span.volts_at_code_4095 - span.volts_at_code_0);
        for (const toml::node& pair : *c["codes"].as_array()) {
            const toml::array& p = *pair.as_array();
            const int code = static_cast<int>(p[0].value<int64_t>().value());
            EXPECT_NEAR(Code_Volts(span, code), Number(p[1]), tolerance) << "code " << code;
        }
        // These pairs run the other way, volts first and then the code. The result is a whole
        // number, so it is compared exactly, and a level without a code fails.
        for (const toml::node& pair : *c["levels"].as_array()) {
            const toml::array& p = *pair.as_array();
            const double volts = Number(p[0]);
            EXPECT_EQ(Volts_Code(span, volts), std::optional<int>(p[1].value<int>().value()))
                << volts << " V";
        }
    }
}

TEST(RangeTable, LevelsRoundHalvesAwayFromZeroAndStayInCodes) {
    // One volt per code, so halves are exact; rising and falling alike.
    const RangeSpan rising{0, "up", 0.0, 4095.0};
    // Here the code is 4095 less the volts, so 2047.5 V lies halfway between codes 2047 and 2048
    // on this span too.
    const RangeSpan falling{0, "down", 4095.0, 0.0};
    EXPECT_EQ(Volts_Code(rising, 2047.5), 2048);
    EXPECT_EQ(Volts_Code(falling, 4095.0 - 2047.5), 2048);
    // Rounding comes before the range check: -0.4 rounds to code 0 and is accepted, while -0.5
    // further down rounds to -1 and has no code.
    EXPECT_EQ(Volts_Code(rising, -0.4), 0);
    EXPECT_EQ(Volts_Code(rising, 4095.4), 4095);
    EXPECT_EQ(Volts_Code(rising, -0.5), std::nullopt);
    EXPECT_EQ(Volts_Code(rising, 4095.5), std::nullopt);
    // Above the top voltage of a falling span the code goes below zero: 4095 - 4095.5 = -0.5,
    // which rounds to -1.
    EXPECT_EQ(Volts_Code(falling, 4095.5), std::nullopt);
    // NaN compares false with both limits and has no defined conversion to int, so it has to be
    // turned away explicitly or by a check written to fail on it.
    EXPECT_EQ(Volts_Code(rising, std::nan("")), std::nullopt);
}

TEST(RangeTable, BadTablesNameTheLine) {
    const toml::array& cases = *Cases()["bad"].as_array();
    ASSERT_GT(cases.size(), 0u);
    for (const toml::node& node : cases) {
        const toml::table& c = *node.as_table();
        SCOPED_TRACE(c["name"].value_or(std::string()));
        // Fresh for each case, so no line or text from the case before can satisfy the checks.
        RangeTable table;
        RangeTableError error;
        EXPECT_FALSE(Range_Table_Parse(c["text"].value_or(std::string()), &table, &error));
        EXPECT_EQ(error.line, c["line"].value<int>().value());
        EXPECT_NE(error.text.find(c["message"].value_or(std::string())), std::string::npos)
            << error.text;
        // A case whose line is 0 has no place in the text to point to, so only its message is
        // checked.
        if (error.line > 0) {
            EXPECT_NE(error.text.find("line " + std::to_string(error.line)), std::string::npos)
                << error.text;
        }
    }
}

TEST(RangeTable, SimulatedTableMatchesTheSimulatedUnit) {
    // Range h reads 2048 + 2048 v / FS, range h + 7 reads 4096 v / FS.
    const RangeTable& table = Range_Table_Simulated();
    EXPECT_EQ(table.unit, "simulated");
    const double full_scale[7] = {10.0, 5.0, 2.5, 1.25, 10.0, 5.0, 2.5};
    for (int r = 0; r < RANGE_COUNT; ++r) {
        SCOPED_TRACE(r);
        const RangeSpan& span = table.ranges[static_cast<std::size_t>(r)];
        EXPECT_EQ(span.range, r);
        EXPECT_FALSE(span.name.empty());
        // Ranges 7 and up reuse the full scales of the first seven: range 9 takes entry 2, 2.5 V,
        // and reads 0.625 V at code 1024.
        const double fs = full_scale[r % 7];
        if (r < 7) {
            // Full scale belongs to code 4096, one past the last code, so the table must give code
            // 4095 slightly less than full scale. With exactly 10 V at code 4095, code 1024 of
            // range 7 would read about 2.5006 V and fail below.
            EXPECT_DOUBLE_EQ(Code_Volts(span, 2048), 0.0);
            EXPECT_DOUBLE_EQ(Code_Volts(span, 3072), fs / 2);
        } else {
            EXPECT_DOUBLE_EQ(Code_Volts(span, 1024), fs / 4);
        }
    }
}

// Gives each test a directory of its own under the system's temporary one, named after the test
// and removed with all its contents afterwards, even when an assertion has failed.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("korvex_ranges_test_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps "\n" as one byte on each platform. The temporary stream closes at the end
    // of its statement, so the file is complete before its path is returned.
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigTest, UnitEntriesRelativeToTheFileAndFaults) {
    // Neither this table nor lab.toml is ever created: the lookup only works out a path and does
    // not need the file. generic_string() below writes forward slashes, since a backslash would
    // start an escape in a TOML string.
    const std::filesystem::path absolute = dir_ / "elsewhere" / "t.toml";
    const auto config = Write("config.toml", "[units.0]\nranges = \"lab.toml\"\n"
                                             "[units.3]\nranges = \"" +
                                                 absolute.generic_string() +
                                                 "\"\n"
                                                 "[units.4]\nranges = 7\n");
    std::optional<std::filesystem::path> table;
    std::string error;
    ASSERT_TRUE(Config_Unit_Table(config, 0, &table, &error)) << error;
    // A relative entry is resolved against the directory of the config file, not the working
    // directory.
    EXPECT_EQ(table, dir_ / "lab.toml");
    ASSERT_TRUE(Config_Unit_Table(config, 3, &table, &error)) << error;
    EXPECT_EQ(table, absolute);
    // `table` still holds the path found for unit 3, so the check after this call also shows that
    // a unit without an entry clears it.
    ASSERT_TRUE(Config_Unit_Table(config, 1, &table, &error));
    EXPECT_EQ(table, std::nullopt);
    EXPECT_FALSE(Config_Unit_Table(config, 4, &table, &error));
    EXPECT_NE(error.find("line 6"), std::string::npos) << error;
    // A missing config file counts as one without entries, whereas a file that does not parse is
    // an error even for a unit it might not mention.
    EXPECT_TRUE(Config_Unit_Table(dir_ / "absent.toml", 0, &table, &error));
    EXPECT_EQ(table, std::nullopt);
    EXPECT_FALSE(Config_Unit_Table(Write("bad.toml", "[units.0\n"), 0, &table, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

TEST_F(ConfigTest, TableFileErrorsNameTheFile) {
    RangeTable table;
    RangeTableError error;
    const auto path = Write("t.toml", "format = 2\n");
    EXPECT_FALSE(Range_Table_Load(path, &table, &error));
    // rfind with position 0 matches only at the start, so the message must begin with the path.
    EXPECT_EQ(error.text.rfind(path.string() + ": line 1: format", 0), 0u) << error.text;
    // Unlike a missing config file, a missing table file is an error.
    EXPECT_FALSE(Range_Table_Load(dir_ / "absent.toml", &table, &error));
    EXPECT_NE(error.text.find("absent.toml"), std::string::npos);
    // The built-in table's own text must also load from a file, so it can serve as a starting
    // point for a table on disk.
    EXPECT_TRUE(Range_Table_Load(Write("sim.toml", std::string(Range_Table_Simulated_Text())),
                                 &table, &error))
        << error.text;
}

}  // namespace
}  // namespace korvex::ranges
