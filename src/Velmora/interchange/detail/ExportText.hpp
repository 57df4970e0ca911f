#pragma once

#include "Platform/AtomicFileWriter.hpp"
#include "Platform/Date.hpp"
#include "Platform/Result.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::detail {

// A text file written piece by piece through a buffer: pieces are formatted into memory and
// handed to the writer a megabyte at a time, so a track of a million points costs neither a
// whole file in memory nor a system call per point. The file appears whole at `commit`.
class ExportText {
  public:
    explicit ExportText(std::filesystem::path path) : path_(path), writer_(std::move(path)) {}

    fmt::memory_buffer& buffer() { return buffer_; }
    void append(std::string_view text) { buffer_.append(text.data(), text.data() + text.size()); }
    template <class... Args> void format(fmt::format_string<Args...> pattern, Args&&... args) {
        fmt::format_to(fmt::appender(buffer_), pattern, std::forward<Args>(args)...);
    }
    // Hands the buffer to the file when it has grown large.
    void flushIfLarge() {
        if (buffer_.size() >= kFlushBytes) flush();
    }
    void flush() {
        writer_.write(std::string_view(buffer_.data(), buffer_.size()));
        buffer_.clear();
    }
    Status commit() {
        flush();
        return writer_.commit();
    }
    const std::filesystem::path& path() const { return path_; }

    static constexpr std::size_t kFlushBytes = 1 << 20;

  private:
    std::filesystem::path path_;
    AtomicFileWriter writer_;
    fmt::memory_buffer buffer_;
};

// Text kept aside in an unnamed temporary file, for a section that must be written after pieces
// which are only known once the section has been produced (the track line comes after the End
// point, which is the track's last point).
class SpillText {
  public:
    SpillText() : file_(std::tmpfile()) {}
    ~SpillText() {
        if (file_) std::fclose(file_);
    }
    SpillText(const SpillText&) = delete;
    SpillText& operator=(const SpillText&) = delete;

    fmt::memory_buffer& buffer() { return buffer_; }
    void flushIfLarge() {
        if (buffer_.size() >= ExportText::kFlushBytes) flush();
    }
    void flush() {
        if (file_ && buffer_.size() > 0 &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }
    // Appends everything kept to `out`.
    Status copyTo(ExportText& out) {
        if (!file_) return Error("cannot create a temporary file", out.path().string());
        flush();
        out.flush();
        std::rewind(file_);
        char chunk[1 << 16];
        std::size_t read = 0;
        while ((read = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            out.append(std::string_view(chunk, read));
            out.flushIfLarge();
        }
        if (failed_ || std::ferror(file_)) return Error("cannot write a temporary file", out.path().string());
        return Status::success();
    }

  private:
    std::FILE* file_;
    fmt::memory_buffer buffer_;
    bool failed_ = false;
};

// A stored number in its shortest text that reads back to the same double ("47.6062095",
// "12.5"); nothing for an absent value.
inline void appendNumber(fmt::memory_buffer& out, std::optional<double> value) {
    if (value) fmt::format_to(fmt::appender(out), "{}", *value);
}
inline std::string numberText(std::optional<double> value) {
    return value ? fmt::format("{}", *value) : std::string();
}

// "yyyy-MM-dd'T'HH:mm:ss'Z'" (seconds cut, not rounded) or, with `centiseconds`,
// "yyyy-MM-dd HH:mm:ss.SS" of the date moved by `offsetSeconds`.
void appendDate(fmt::memory_buffer& out, Date date, bool centiseconds = false, int offsetSeconds = 0);
std::string dateText(Date date, bool centiseconds = false, int offsetSeconds = 0);

// Local offsets for a run of dates, asking the time zone once a minute of track rather than
// once a point.
class LocalOffsets {
  public:
    int secondsFromGMT(Date date);

  private:
    long long minute_ = -1;
    int offset_ = 0;
};

// Text with the five XML entities encoded.
void appendEscaped(fmt::memory_buffer& out, std::string_view text);
// The text as the body of a CDATA section: "]]>" inside it is split across two sections.
std::string cdataSafe(std::string_view text);
// A CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);

} // namespace velmora::detail
