#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Comma-separated text into rows of field texts (RFC 4180 with the leniencies of files people
// write by hand). A field in double quotes is kept whole: commas and line breaks inside it are
// its own, and a doubled quote stands for one quote; the quotes themselves are not part of the
// field. Spaces and tabs around a field, outside its quotes, are dropped. Lines end at LF, CRLF
// or CR; a line with nothing on it yields no row. A quote inside an unquoted field is an
// ordinary character, and a quote that is never closed runs to the end of the text.
//
// Never throws on any input and reads each byte once, so hostile text costs linear time. What a
// row holds is bounded whatever the text: the first kMaxFields fields of a row are kept, each cut
// at kMaxFieldBytes; the rest of the row is read over and dropped.
class CsvSplitter {
  public:
    using Row = std::vector<std::string>;

    // No layout read here has more than 6 fields, and a waypoint's notes fit in 64 KiB; a row of
    // 59 MB of commas took 633 MB as empty fields before these bounds.
    static constexpr std::size_t kMaxFields = 64;
    static constexpr std::size_t kMaxFieldBytes = std::size_t{64} * 1024;

    // Every row of `text`.
    static std::vector<Row> CSVComponents(std::string_view text);
    // Calls `visit` for each row in order until it returns false. The row is reused between
    // calls: copy what must outlive the call.
    static void forEachRow(std::string_view text, const std::function<bool(const Row&)>& visit);
    // The fields of one line of a line-oriented log: a quote never continues past the line, so
    // a stray quote in one damaged sentence cannot swallow the sentences after it. `fields`
    // is reused (its strings keep their capacity). A line with nothing on it gives no field.
    static void splitLine(std::string_view line, Row& fields);
};

namespace CsvValue {

// A field that is a decimal number as a whole (sign, digits, optional fraction and exponent;
// no "nan" or "inf"); absent for anything else.
std::optional<double> number(std::string_view text);
// The number a field starts with, as text fields are read when a value must be had: spaces
// first are skipped, and a field that starts with no number reads as 0 ("022.4*3B" is 22.4,
// "" and "abc" are 0).
double leadingNumber(std::string_view text);

} // namespace CsvValue

} // namespace velmora
