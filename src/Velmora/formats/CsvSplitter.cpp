#include "Velmora/formats/CsvSplitter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The state of one row being split; `multiLine` lets a quoted field hold line breaks.
class RowSplitter {
  public:
    RowSplitter(std::string_view text, bool multiLine) : text_(text), multiLine_(multiLine) {}

    // Splits the next row into `row`; false at the end of the text.
    bool next(CsvSplitter::Row& row) {
        std::size_t used = 0;
        while (at_ < text_.size()) {
            used = 0;
            bool lineEmpty = true;
            while (true) {
                const bool more = field(row, used, lineEmpty);
                if (!more) break;
            }
            if (!lineEmpty) {
                row.resize(used);
                return true;
            }
        }
        row.clear();
        return false;
    }

  private:
    // Reads one field into row[used]; true when a comma follows (another field of this row).
    bool field(CsvSplitter::Row& row, std::size_t& used, bool& lineEmpty) {
        // Fields past the last kept one are read over into a scratch string that holds nothing.
        const bool kept = used < CsvSplitter::kMaxFields;
        if (kept && used == row.size()) row.emplace_back();
        std::string& out = kept ? row[used++] : dropped_;
        out.clear();
        const std::size_t room = kept ? CsvSplitter::kMaxFieldBytes : 0;
        while (at_ < text_.size() && isBlank(text_[at_]))
            ++at_;
        if (at_ < text_.size() && text_[at_] == '"') {
            lineEmpty = false;
            ++at_;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                        if (out.size() < room) out += '"';
                        at_ += 2;
                        continue;
                    }
                    ++at_;
                    break;
                }
                if (!multiLine_ && (c == '\n' || c == '\r')) break;
                if (out.size() < room) out += c;
                ++at_;
            }
        }
        // The unquoted part (or what follows a closing quote) runs to a comma or the line's end.
        std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' && text_[at_] != '\r')
            ++at_;
        std::size_t end = at_;
        while (end > start && isBlank(text_[end - 1]))
            --end;
        if (end > start) {
            lineEmpty = false;
            if (out.size() < room) out.append(text_.substr(start, std::min(end - start, room - out.size())));
        }
        if (at_ < text_.size() && text_[at_] == ',') {
            lineEmpty = false;
            ++at_;
            return true;
        }
        // The line's end: CRLF counts once.
        if (at_ < text_.size() && text_[at_] == '\r') ++at_;
        if (at_ < text_.size() && text_[at_] == '\n') ++at_;
        return false;
    }

    std::string_view text_;
    bool multiLine_;
    std::size_t at_ = 0;
    std::string dropped_;
};

} // namespace

std::vector<CsvSplitter::Row> CsvSplitter::CSVComponents(std::string_view text) {
    std::vector<Row> rows;
    forEachRow(text, [&](const Row& row) {
        rows.push_back(row);
        return true;
    });
    return rows;
}

void CsvSplitter::forEachRow(std::string_view text, const std::function<bool(const Row&)>& visit) {
    RowSplitter splitter(text, true);
    Row row;
    while (splitter.next(row))
        if (!visit(row)) return;
}

void CsvSplitter::splitLine(std::string_view line, Row& fields) {
    RowSplitter splitter(line, false);
    if (!splitter.next(fields)) fields.clear();
}

namespace CsvValue {

namespace {

// Length of the longest prefix of `text` written as a decimal number, 0 when there is none.
std::size_t numberLength(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0) return 0;
    // An exponent counts only when digits follow it.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

std::optional<double> convert(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1); // from_chars takes no '+'
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too small to tell from zero, or too large to be any coordinate or altitude.
        return std::nullopt;
    }
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> number(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    const std::size_t length = numberLength(text);
    if (length == 0 || length != text.size()) return std::nullopt;
    return convert(text);
}

double leadingNumber(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    const std::size_t length = numberLength(text);
    if (length == 0) return 0;
    return convert(text.substr(0, length)).value_or(0);
}

} // namespace CsvValue

} // namespace velmora
