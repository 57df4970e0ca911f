/*
 * Resolves keyed-archive class names against fixed tables. hierarchy builds a class's superclass
 * chain from the built-in mutable-to-immutable table plus NSObject. ClassSet keeps accepted names
 * without duplicates, in insertion order, plus an any-class flag. accepts checks the name itself
 * first, then walks the chain only for names in the platform list, so what the archive claims
 * about a class never widens what is accepted.
 */
#include "VelmoraKit/archive/ArchiveClass.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora {

namespace ArchiveClass {

namespace {
// Platform classes whose superclass is not NSObject.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSuperclasses{{
    {kNSMutableString, kNSString},
    {kNSMutableData, kNSData},
    {kNSMutableArray, kNSArray},
    {kNSMutableSet, kNSSet},
    {kNSMutableDictionary, kNSDictionary},
}};

bool isPlatformClass(std::string_view name) {
    for (auto known : {kNSObject, kNSNumber, kNSString, kNSMutableString, kNSDate, kNSData, kNSMutableData,
                       kNSArray, kNSMutableArray, kNSSet, kNSMutableSet, kNSDictionary, kNSMutableDictionary})
        if (name == known) return true;
    return false;
}
} // namespace

std::vector<std::string> hierarchy(std::string_view className) {
    std::vector<std::string> chain{std::string(className)};
    // The table has one entry per subclass, so at most one superclass is added. For example,
    // NSMutableSet gives NSMutableSet, NSSet, NSObject, while a record name gives itself and
    // NSObject.
    for (const auto& [sub, super] : kSuperclasses)
        if (sub == className) chain.emplace_back(super);
    // NSObject gets a one-element chain rather than naming itself twice.
    if (className != kNSObject) chain.emplace_back(kNSObject);
    return chain;
}

} // namespace ArchiveClass

ClassSet::ClassSet(std::initializer_list<std::string_view> names) {
    for (auto name : names)
        add(name);
}

ClassSet ClassSet::anyClass() {
    ClassSet set;
    set.any_ = true;
    return set;
}

ClassSet& ClassSet::add(std::string_view name) {
    // Duplicates are dropped, and first-insertion order is kept for describe.
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.emplace_back(name);
    return *this;
}

ClassSet ClassSet::united(const ClassSet& other) const {
    ClassSet set = *this;
    for (const auto& name : other.names_)
        set.add(name);
    // If either side accepts any class, so does the union.
    set.any_ = any_ || other.any_;
    return set;
}

bool ClassSet::accepts(std::string_view className) const {
    if (any_) return true;
    auto listed = [&](std::string_view name) {
        return std::find(names_.begin(), names_.end(), name) != names_.end();
    };
    if (listed(className)) return true;
    // Superclasses count only for platform classes: a record class unknown to us is accepted
    // only by name, whatever it claims to descend from.
    if (!ArchiveClass::isPlatformClass(className)) return false;
    // For example, NSMutableArray tested against a set holding NSArray matches on the chain's
    // second entry. UIColor is not in the platform list, so it is accepted only by name.
    for (const auto& super : ArchiveClass::hierarchy(className))
        if (listed(super)) return true;
    return false;
}

std::string ClassSet::describe() const {
    if (any_) return "any class";
    if (names_.empty()) return "no class";
    std::string text;
    for (const auto& name : names_) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

} // namespace velmora
