#include "Velmora/formats/XmlStream.hpp"

#include "Platform/InputFile.hpp"

#include <expat.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace velmora {

void XmlStream::Handler::stop(Error error) {
    if (stop_) stop_(std::move(error));
}

const char* xmlAttribute(const char* const* attributes, std::string_view name) {
    // Compared in place: measuring every attribute's name first costs more than the comparison.
    for (auto* a = attributes; a && a[0]; a += 2)
        if (std::strncmp(a[0], name.data(), name.size()) == 0 && a[0][name.size()] == '\0') return a[1];
    return nullptr;
}

// One expat parser; freed with its owner.
class XmlStreamParser {
  public:
    XmlStreamParser(XmlStream::Handler& handler, std::string name)
        : handler_(handler), name_(std::move(name)) {
        parser_ = XML_ParserCreate(nullptr);
        if (!parser_) return;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlStreamParser::start, &XmlStreamParser::end);
        XML_SetCharacterDataHandler(parser_, &XmlStreamParser::text);
        // A document that declares entities is refused before any is used: expansions are how
        // small files become gigabytes.
        XML_SetEntityDeclHandler(parser_, &XmlStreamParser::entityDeclaration);
        handler_.stop_ = [this](Error error) {
            if (stopped_) return;
            stopped_ = std::move(error);
            XML_StopParser(parser_, XML_FALSE);
        };
    }
    ~XmlStreamParser() {
        handler_.stop_ = nullptr;
        if (parser_) XML_ParserFree(parser_);
    }
    XmlStreamParser(const XmlStreamParser&) = delete;
    XmlStreamParser& operator=(const XmlStreamParser&) = delete;

    Status feed(const char* data, std::size_t size, bool last) {
        if (!parser_) return Error("cannot create an XML parser", name_);
        if (XML_Parse(parser_, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            return failure();
        return ended(last);
    }

    // The parser's own buffer of `size` bytes to read the next piece into, sparing a copy; null
    // when there is no parser or no memory for it.
    char* buffer(std::size_t size) {
        return parser_ ? static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(size))) : nullptr;
    }
    // Parses the `size` bytes read into `buffer()`.
    Status feedBuffer(std::size_t size, bool last) {
        if (XML_ParseBuffer(parser_, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            return failure();
        return ended(last);
    }

  private:
    Status ended(bool last) const {
        if (last && !sawRoot_) return Error("not an XML document: no root element", name_);
        return Status::success();
    }
    Status failure() {
        if (stopped_) {
            if (stopped_->file.empty()) stopped_->file = name_;
            return *stopped_;
        }
        const auto code = XML_GetErrorCode(parser_);
        std::string message = XML_ErrorString(code);
        if (code == XML_ERROR_NO_ELEMENTS) message = "not an XML document: no element or unexpected end";
        return Error("XML: " + message, name_, static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser_)),
                     static_cast<std::int64_t>(XML_GetCurrentByteIndex(parser_)));
    }

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<XmlStreamParser*>(data);
        self->sawRoot_ = true;
        if (++self->depth_ > XmlStream::kMaxDepth) {
            self->handler_.stop(self->positioned("XML: elements nested deeper than " +
                                                 std::to_string(XmlStream::kMaxDepth) + " levels"));
            return;
        }
        self->handler_.startElement(name, attributes);
    }
    static void end(void* data, const XML_Char* name) {
        auto* self = static_cast<XmlStreamParser*>(data);
        if (self->depth_-- > XmlStream::kMaxDepth) return;
        self->handler_.endElement(name);
    }
    static void text(void* data, const XML_Char* text, int length) {
        static_cast<XmlStreamParser*>(data)->handler_.characters(
            std::string_view(text, static_cast<std::size_t>(length < 0 ? 0 : length)));
    }
    static void entityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* self = static_cast<XmlStreamParser*>(data);
        self->handler_.stop(self->positioned("XML: entity declarations are not accepted"));
    }

    Error positioned(std::string message) const {
        return Error(std::move(message), name_, static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser_)),
                     static_cast<std::int64_t>(XML_GetCurrentByteIndex(parser_)));
    }

  public:
    // Bytes fed that expat holds without having reported them: the tag, attribute or comment it
    // is still reading (outside a callback the parser's position is just past its last event).
    std::uint64_t pendingBytes(std::uint64_t fed) const {
        const auto index = XML_GetCurrentByteIndex(parser_);
        return index < 0 || static_cast<std::uint64_t>(index) > fed ? 0
                                                                    : fed - static_cast<std::uint64_t>(index);
    }
    Error tooLong(std::uint64_t fed) const {
        return Error("XML: a tag, attribute or comment longer than " +
                         std::to_string(XmlStream::kMaxMarkupBytes) + " bytes",
                     name_, static_cast<std::int64_t>(XML_GetCurrentLineNumber(parser_)),
                     static_cast<std::int64_t>(fed - pendingBytes(fed)));
    }

  private:
    XML_Parser parser_ = nullptr;
    XmlStream::Handler& handler_;
    std::string name_;
    std::optional<Error> stopped_;
    bool sawRoot_ = false;
    int depth_ = 0;
};

Status XmlStream::parseFile(const std::filesystem::path& path, Handler& handler,
                            const std::function<void(std::uint64_t)>& progress) {
    if (auto s = InputFile::checkRegular(path); !s) return s;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("cannot open the file", path.string());
    XmlStreamParser parser(handler, path.string());
    std::uint64_t total = 0;
    for (;;) {
        // Read straight into the parser's buffer: a 100 MB track is not copied once more.
        char* buffer = parser.buffer(kChunkBytes);
        if (!buffer) return Error("cannot create an XML parser", path.string());
        in.read(buffer, static_cast<std::streamsize>(kChunkBytes));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return Error("cannot read the file", path.string());
        const bool last = got < kChunkBytes;
        if (auto fed = parser.feedBuffer(got, last); !fed) return fed;
        total += got;
        // expat reads a tag again from its start with every piece until the tag ends, so one long
        // attribute costs time with the square of its length (100 MB: 23 s): markup is bounded.
        if (parser.pendingBytes(total) > kMaxMarkupBytes) return parser.tooLong(total);
        if (progress) progress(total);
        if (last) return Status::success();
    }
}

Status XmlStream::parseText(std::string_view text, Handler& handler, const std::string& name) {
    XmlStreamParser parser(handler, name);
    // Pieces below INT_MAX bytes, as expat counts in int.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    do {
        const auto size = std::min(text.size(), kPiece);
        if (auto fed = parser.feed(text.data(), size, size == text.size()); !fed) return fed;
        text.remove_prefix(size);
    } while (!text.empty());
    return Status::success();
}

} // namespace velmora
