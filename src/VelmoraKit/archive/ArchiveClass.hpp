#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Class names as the platform's keyed archives carry them ("$classname").
namespace ArchiveClass {

inline constexpr std::string_view kNSObject = "NSObject";
inline constexpr std::string_view kNSNumber = "NSNumber";
inline constexpr std::string_view kNSString = "NSString";
inline constexpr std::string_view kNSMutableString = "NSMutableString";
inline constexpr std::string_view kNSDate = "NSDate";
inline constexpr std::string_view kNSData = "NSData";
inline constexpr std::string_view kNSMutableData = "NSMutableData";
inline constexpr std::string_view kNSArray = "NSArray";
inline constexpr std::string_view kNSMutableArray = "NSMutableArray";
inline constexpr std::string_view kNSSet = "NSSet";
inline constexpr std::string_view kNSMutableSet = "NSMutableSet";
inline constexpr std::string_view kNSDictionary = "NSDictionary";
inline constexpr std::string_view kNSMutableDictionary = "NSMutableDictionary";
inline constexpr std::string_view kUIColor = "UIColor";

// The class and its superclasses, the class first, as written under "$classes":
// "NSMutableArray" -> NSMutableArray, NSArray, NSObject. Any other class (records, the colour)
// descends from NSObject directly.
std::vector<std::string> hierarchy(std::string_view className);

} // namespace ArchiveClass

// The classes that one read accepts, by their current names (after legacy names are mapped).
// A class is accepted when it is listed or when one of its platform superclasses is (an
// NSMutableArray where NSArray is accepted; every platform class where NSObject is). The
// superclasses come from our own table, never from the archive, so an archive cannot pass a
// class off as another by listing a false "$classes" chain. Record classes have to be named.
class ClassSet {
  public:
    ClassSet() = default;
    ClassSet(std::initializer_list<std::string_view> names);

    // Accepts every class. Only for tools that describe an archive's structure without turning it
    // into domain objects (`velmora archive inspect`).
    static ClassSet anyClass();

    ClassSet& add(std::string_view name);
    ClassSet united(const ClassSet& other) const;

    bool accepts(std::string_view className) const;
    bool acceptsAnyClass() const { return any_; }
    bool empty() const { return names_.empty() && !any_; }
    // "NSNumber, NSDate" for messages.
    std::string describe() const;

  private:
    std::vector<std::string> names_;
    bool any_ = false;
};

} // namespace velmora
