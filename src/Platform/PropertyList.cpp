/*
 * Converts Values to and from binary property lists. Encoding walks the Value tree depth-first
 * through write(). Each child is added to the writer before its parent, so the parent can hold the
 * children's Refs, and finish() is then given the top Ref. Decoding parses the bytes into a
 * BinaryPropertyList, then has a Reader rebuild Values from the top object, following references
 * under a depth limit and a visit budget. Any error from parsing, from following a reference or
 * from a refused kind stops the read and is returned as it is.
 */
#include "Platform/PropertyList.hpp"

#include "Platform/detail/BinaryPropertyList.hpp"
#include "Platform/detail/BinaryPropertyListWriter.hpp"

#include <string>

namespace velmora::PropertyList {

namespace {

using detail::BinaryPropertyList;
using detail::BinaryPropertyListWriter;

// Returns the writer's Ref for the object it adds. Arrays and dictionaries first add every member
// through recursion, then add themselves with the collected Refs.
BinaryPropertyListWriter::Ref write(BinaryPropertyListWriter& out, const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        return out.addString(""); // property lists have no null
    case Value::Type::Bool:
        return out.addBool(*value.ifBool());
    case Value::Type::Integer:
        return out.addInteger(*value.ifInteger());
    case Value::Type::Double:
        return out.addReal(*value.ifDouble());
    case Value::Type::String:
        return out.addString(*value.ifString());
    case Value::Type::Date:
        return out.addDate(value.ifDate()->timeIntervalSinceReferenceDate());
    case Value::Type::Data:
        return out.addData(*value.ifData());
    case Value::Type::Array: {
        std::vector<BinaryPropertyListWriter::Ref> members;
        members.reserve(value.ifArray()->size());
        for (const auto& item : *value.ifArray())
            members.push_back(write(out, item));
        return out.addArray(std::move(members));
    }
    case Value::Type::Dictionary: {
        std::vector<std::pair<BinaryPropertyListWriter::Ref, BinaryPropertyListWriter::Ref>> entries;
        entries.reserve(value.ifDictionary()->size());
        // Each key is added as its own string object before its value, and the pair of Refs
        // becomes one dictionary entry.
        for (const auto& [key, item] : *value.ifDictionary()) {
            const auto keyRef = out.addString(key);
            entries.emplace_back(keyRef, write(out, item));
        }
        return out.addDictionary(std::move(entries));
    }
    }
    // Fallback for a type the switch does not name; it is written the same way as Null.
    return out.addString("");
}

// Settings are small and flat; these bounds only stop a hostile file.
constexpr int kMaxDepth = 64;
// An absolute cap on the objects read in one decode, however large the list is.
constexpr std::uint64_t kMaxVisits = 1'000'000;

// One Reader serves one decode. `visits` counts every object read across the whole tree, including
// each repeated read of a shared child.
struct Reader {
    const BinaryPropertyList& list;
    std::uint64_t visits = 0;

    // The visit budget grows with the object count. For example, a list of 10 objects allows 16 *
    // 10 + 64 = 224 reads before it is refused, and no list allows more than a million.
    Result<Value> read(std::uint64_t index, int depth) {
        if (depth > kMaxDepth) return Error{"property list nested too deeply"};
        // Shared children are read again at every reference; a list built to multiply its
        // objects that way is refused instead of expanded.
        if (++visits > kMaxVisits || visits > 16 * list.size() + 64)
            return Error{"property list expands too far"};
        auto object = list.object(index);
        if (!object) return object.error();
        const auto& o = *object;
        switch (o.kind) {
        case BinaryPropertyList::Kind::Bool:
            return Value(o.boolValue);
        case BinaryPropertyList::Kind::Integer:
            return Value(static_cast<long long>(o.integer));
        case BinaryPropertyList::Kind::Real:
            return Value(o.real);
        case BinaryPropertyList::Kind::Date:
            return Value(Date::fromTimeIntervalSinceReferenceDate(o.real));
        case BinaryPropertyList::Kind::String:
            return Value(list.string(o));
        case BinaryPropertyList::Kind::Data: {
            const auto bytes = list.data(o);
            return Value(Value::Data(bytes.begin(), bytes.end()));
        }
        case BinaryPropertyList::Kind::Array:
        // A set is read as an array, in stored order.
        case BinaryPropertyList::Kind::Set: {
            Value::Array array;
            for (std::uint64_t i = 0; i < o.count; ++i) {
                auto ref = list.reference(o, i);
                if (!ref) return ref.error();
                auto item = read(*ref, depth + 1);
                if (!item) return item.error();
                array.push_back(std::move(item).value());
            }
            return Value(std::move(array));
        }
        case BinaryPropertyList::Kind::Dictionary: {
            Value::Dictionary dictionary;
            // The dictionary's references hold all keys first, then all values, so key i pairs
            // with reference count + i. For example, with a count of 3, key 0 pairs with reference
            // 3.
            for (std::uint64_t i = 0; i < o.count; ++i) {
                auto keyRef = list.reference(o, i);
                if (!keyRef) return keyRef.error();
                auto keyObject = list.object(*keyRef);
                if (!keyObject) return keyObject.error();
                // The error carries the key object's byte offset, so the description can point at
                // it.
                if (keyObject->kind != BinaryPropertyList::Kind::String)
                    return Error{"property list dictionary key is not text", "", 0,
                                 static_cast<std::int64_t>(keyObject->offset)};
                auto valueRef = list.reference(o, o.count + i);
                if (!valueRef) return valueRef.error();
                auto item = read(*valueRef, depth + 1);
                if (!item) return item.error();
                // If the same key text appears twice, the later value replaces the earlier one.
                dictionary.insert_or_assign(list.string(*keyObject), std::move(item).value());
            }
            return Value(std::move(dictionary));
        }
        case BinaryPropertyList::Kind::Null:
        case BinaryPropertyList::Kind::Uid:
            return Error{"property list holds a value that is not a plain value", "", 0,
                         static_cast<std::int64_t>(o.offset)};
        }
        // Reached only for a kind the switch does not name.
        return Error{"property list holds an unknown object"};
    }
};

} // namespace

std::vector<std::uint8_t> encodeBinary(const Value& value) {
    BinaryPropertyListWriter out;
    const auto top = write(out, value);
    return out.finish(top);
}

Result<Value> decodeBinary(std::span<const std::uint8_t> bytes) {
    auto list = BinaryPropertyList::parse(bytes);
    if (!list) return list.error();
    Reader reader{*list};
    // The top object is read at depth 0, and a depth above 64 is refused, so at most 65 levels are
    // read.
    return reader.read(list->topObject(), 0);
}

} // namespace velmora::PropertyList
