/*
 * Exercises CsvSplitter and CsvValue. CsvSplitter splits whole text into rows under quoting and
 * every line-ending convention, splits one log line into a reused row, can stop a visit early and
 * bounds what a row holds. CsvValue reads a number either from the whole field or from the start
 * of it.
 */
#include "Velmora/formats/CsvSplitter.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Rows = std::vector<CsvSplitter::Row>;

TEST(CsvSplitter, QuotedFieldsStayWholeAndLinesEndInEveryConvention) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    // Quotes keep commas and line breaks inside one field, and a doubled quote stands for one
    // quote. Text after a closing quote joins the field, and an unclosed quote runs to the end of
    // the text. Blank lines, even ones holding only spaces, yield no row.
    const Case cases[] = {
        {"plain fields", "47.5,8.5,Zurich\n", {{"47.5", "8.5", "Zurich"}}},
        {"comma inside quotes", "1,\"Bern, Bundesplatz\",x", {{"1", "Bern, Bundesplatz", "x"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",2", {{"say \"hi\"", "2"}}},
        {"line break inside quotes", "\"two\nlines\",3\n4,5", {{"two\nlines", "3"}, {"4", "5"}}},
        {"CRLF, CR and LF", "a,b\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}},
        {"blank lines give no row", "\n\r\n  \na\n\n", {{"a"}}},
        {"spaces around fields dropped",
         " 40.0 , -104.0 ,  \"q\"  ,name x ",
         {{"40.0", "-104.0", "q", "name x"}}},
        {"empty fields kept", ",,", {{"", "", ""}}},
        {"trailing comma", "a,", {{"a", ""}}},
        {"quote inside an unquoted field", "ab\"c,d", {{"ab\"c", "d"}}},
        {"text after a closing quote", "\"ab\"cd,e", {{"abcd", "e"}}},
        {"unclosed quote runs to the end", "\"open,\nstill", {{"open,\nstill"}}},
        {"UTF-8 untouched", "\"Невский проспект\",59.93", {{"Невский проспект", "59.93"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CsvSplitter::CSVComponents(c.text), c.rows);
    }
}

TEST(CsvSplitter, ALineOfALogKeepsAStrayQuoteToItself) {
    CsvSplitter::Row fields{"old", "capacity", "kept", "beyond"};
    // The quote opens a field that runs to the end of the line, so the commas after it stay in
    // that one field.
    CsvSplitter::splitLine("$GPWPL,4807.038,N,\"01131.000,E,NAME*5C", fields);
    // The row held four old values before; afterwards it holds exactly what the line gave.
    EXPECT_EQ(fields, (CsvSplitter::Row{"$GPWPL", "4807.038", "N", "01131.000,E,NAME*5C"}));
    CsvSplitter::splitLine("", fields);
    // An empty line leaves the row empty rather than keeping old values.
    EXPECT_TRUE(fields.empty());
}

TEST(CsvSplitter, VisitingStopsWhenAsked) {
    int seen = 0;
    // The visitor returns true after the first row and false after the second, so the third row is
    // never seen.
    CsvSplitter::forEachRow("a\nb\nc\n", [&](const CsvSplitter::Row&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}

TEST(CsvSplitter, WhatARowHoldsIsBoundedWhateverTheText) {
    // A row of a million commas, then a quoted and an unquoted field far over the bound.
    const std::string commas(1'000'000, ',');
    const std::string huge(CsvSplitter::kMaxFieldBytes + 1000, 'x');
    // The three rows are the commas, the two oversized fields with "last", and the row after them,
    // which shows the next line is still found after the cut fields.
    const auto rows = CsvSplitter::CSVComponents(commas + "\n\"" + huge + "\"," + huge + ",last\nnext,row\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), CsvSplitter::kMaxFields) << "the fields past the bound are read over";
    ASSERT_EQ(rows[1].size(), 3u);
    EXPECT_EQ(rows[1][0].size(), CsvSplitter::kMaxFieldBytes);
    EXPECT_EQ(rows[1][1].size(), CsvSplitter::kMaxFieldBytes);
    EXPECT_EQ(rows[1][2], "last");
    EXPECT_EQ(rows[2], (CsvSplitter::Row{"next", "row"}));
}

TEST(CsvValue, WholeNumbersAndLeadingNumbers) {
    struct Case {
        const char* text;
        std::optional<double> whole;
        double leading;
    };
    // number needs the whole trimmed text to be a finite number. leadingNumber reads the longest
    // leading number and gives 0 when there is none, so "1e" reads as 1 and "022.4*3B" as 22.4.
    // nan, inf and the overflowing 1e999 give no value and 0.
    const Case cases[] = {
        {"47.5", 47.5, 47.5},       {" -104.0 ", -104.0, -104.0}, {"+8", 8.0, 8.0},
        {"1e3", 1000.0, 1000.0},    {"1e", std::nullopt, 1.0},    {"022.4*3B", std::nullopt, 22.4},
        {"", std::nullopt, 0.0},    {"abc", std::nullopt, 0.0},   {".5", 0.5, 0.5},
        {"nan", std::nullopt, 0.0}, {"inf", std::nullopt, 0.0},   {"1e999", std::nullopt, 0.0},
        {"-", std::nullopt, 0.0},   {"1.2.3", std::nullopt, 1.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvValue::number(c.text), c.whole);
        EXPECT_EQ(CsvValue::leadingNumber(c.text), c.leading);
    }
}

} // namespace
} // namespace velmora
