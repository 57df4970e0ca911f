#pragma once

// Every way the system reads an archive, run on one input: the body of the archive fuzzer and of
// the test that replays its seed corpus. Nothing here may crash, hang or run out of memory,
// whatever the bytes.

#include "VelmoraKit/archive/ColorToDataTransformer.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/archive/SampleRecords.hpp"

#include <cstdint>
#include <span>

namespace velmora::testing {

// Returns how many of the reads succeeded.
inline int readArchiveEveryWay(std::span<const std::uint8_t> bytes) {
    int succeeded = 0;
    succeeded += KeyedUnarchiver::unarchivedObjectOfClasses(bytes, ClassSet::anyClass()).ok();
    succeeded += KeyedUnarchiver::unarchivedObjectOfClass<SampleRecord>(bytes).ok();
    succeeded += KeyedUnarchiver::unarchivedArrayOfObjectsOfClass<SamplePoint>(bytes).ok();
    succeeded += ColorToDataTransformer::reverseTransformedValue(bytes).ok();
    if (auto coder = KeyedUnarchiver::forReadingFromData(bytes)) {
        coder->setClassName("CoursePointObject", "SamplePoint");
        succeeded += coder->finish(coder->decodeArrayOfObjectsOfClass<SamplePoint>("root")).ok();
    }
    return succeeded;
}

} // namespace velmora::testing
