/*
 * Cuts tile URL templates at their braces and reads from the piece after the first brace which
 * kind of server index, if any, the template uses.
 */
#include "VelmoraKit/model/detail/TileURLTemplate.hpp"

namespace velmora::detail {

std::vector<std::string> splitTileURLTemplate(std::string_view url) {
    // Starting with one empty piece means a leading brace gives an empty first piece, so the text
    // after the first brace is always pieces[1].
    std::vector<std::string> pieces(1);
    for (char c : url) {
        if (c == '{' || c == '}') {
            pieces.emplace_back();
            continue;
        }
        if (c == 'X' || c == 'Y' || c == 'Z') c = static_cast<char>(c - 'A' + 'a');
        pieces.back().push_back(c);
    }
    return pieces;
}

std::optional<std::string> serverIndexTypeOfPieces(const std::vector<std::string>& pieces) {
    if (pieces.size() < 2) return std::nullopt;
    const std::string& second = pieces[1];
    if (second == "x" || second == "y" || second == "z") return std::nullopt;
    const auto hyphen = second.find('-');
    if (hyphen == std::string::npos) return std::nullopt;
    const std::string first = second.substr(0, hyphen);
    // An empty part before the hyphen, as in "-c", counts as "letter".
    bool digits = !first.empty();
    for (char c : first)
        if (c < '0' || c > '9') digits = false;
    return std::string(digits ? "number" : "letter");
}

std::int64_t serverIndexTypeNumber(const std::optional<std::string>& type) {
    // An absent type equals neither text and so gives 0.
    if (type == "number") return 1;
    if (type == "letter") return 2;
    return 0;
}

} // namespace velmora::detail
