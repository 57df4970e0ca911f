#pragma once

// A store in a temporary home and a saved track that holds one of everything a track archive
// carries, with absent values in the places where they matter. Shared by the record tests and
// the interchange tests.

#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::testing {

using Bytes = std::vector<std::uint8_t>;

inline Date at(double seconds) { return Date::fromTimeIntervalSince1970(1'700'000'000 + seconds); }

// Bytes that start like a PNG file; the records carry pictures as bytes and never decode them.
inline Bytes pictureBytes(std::uint8_t seed) {
    Bytes bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::uint8_t i = 0; i < 24; ++i)
        bytes.push_back(static_cast<std::uint8_t>(seed * 31 + i));
    return bytes;
}

// A store file in its own home, opened as the program opens it, with background queues inline.
class StoreFixture {
  public:
    StoreFixture() {
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        open();
    }
    ~StoreFixture() { SerialQueue::setDefaultMode(SerialQueue::Mode::Thread); }

    void open() {
        container = std::make_unique<PersistentContainer>("Velmora", home.home().library() / "Velmora.sqlite",
                                                          RunLoop::main());
        auto loaded = container->loadPersistentStores();
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().describe());
    }
    // Drops every context and opens the file again, as the next start of the program would.
    void reopen() {
        container.reset();
        open();
    }
    StoreContext& main() { return *container->viewContext(); }
    const Home& homeFolder() const { return home.home(); }

    ManualTime time;
    TempHome home;
    ScopedSettings settings;
    std::unique_ptr<PersistentContainer> container;
};

// A saved-track-to-be (not saved): three course points (the second without speed, the third
// without heart rate), two samples (one without altitude), two named points (the first with a
// colour and a stored picture), and an overlay with an icon.
inline std::shared_ptr<Track> makeFullTrack(ManagedObjectContext& context) {
    auto track = context.insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    track->setName(std::string("Col du Galibier"));
    track->setNotes(std::string("Über den Pass ⛰"));
    track->setDate(at(0.25));
    track->setType(std::string("Cycling"));
    track->setDistance(18250.5);
    track->setTime(5400.0);
    track->setCalories(1234.0);
    track->setColor(Color{0.9, 0.2, 0.1, 1.0});
    track->setImageName(std::string("track.jpg"));
    track->setMapImageName(std::string("track-map.png"));
    track->setFolder(std::string("Alps"));
    track->setFavorite(std::string("yes"));
    track->setOnMap(true);
    track->setAddedToiCloud(false);
    track->setSyncDate(at(9000));

    for (int i = 0; i < 3; ++i) {
        auto point = context.insertNewObject<CoursePoint>();
        CoursePointValues v;
        v.date = at(10.0 * i);
        v.latitude = 45.06 + 0.001 * i;
        v.longitude = 6.41 + 0.001 * i;
        v.altitude = 1800.0 + i;
        v.horizontalAccuracy = 5.0;
        v.verticalAccuracy = 3.0;
        if (i != 1) v.speed = 4.5 + i;
        v.averageSpeed = 4.0;
        v.course = 90.0;
        v.trueHeading = 91.0;
        v.magneticHeading = 88.5;
        v.headingAccuracy = 10.0;
        v.timeElapsed = 10.0 * i;
        v.distance = 45.0 * i;
        v.glideRatio = 0.0; // zero, not absent
        if (i != 2) v.heartRate = 120.0 + i;
        point->setValues(v);
        point->setTrack(track);
    }
    for (int i = 0; i < 2; ++i) {
        auto sample = context.insertNewObject<SpeedAltitudePoint>();
        sample->setDate(at(10.0 * i));
        sample->setSpeed(4.5 + i);
        if (i == 0) sample->setAltitude(1800.0);
        sample->setTrack(track);
    }

    auto first = context.insertNewObject<TrackPoint>();
    first->setUniqueID(makeUniqueID());
    first->setName(std::string("Summit"));
    first->setNotes(std::string("Cold & windy"));
    first->setAddress(std::string("Col du Galibier, 05220"));
    first->setImageName(std::string("2023-11-14T22:13:25.000Z.jpg"));
    first->setIconImageName(std::string("flag"));
    first->setDate(at(5));
    first->setLatitude(45.064);
    first->setLongitude(6.408);
    first->setAltitude(2642.0);
    first->setHorizontalAccuracy(4.0);
    first->setVerticalAccuracy(6.0);
    first->setPosition(1);
    first->setPositionOnMap(3);
    first->setIsWaypoint(true);
    first->setIsPreviousWaypoint(false);
    first->setColor(Color{0.0, 0.5, 1.0, 0.75});
    first->setSyncDate(at(9000));
    first->setTrack(track);
    auto picture = context.insertNewObject<Picture>();
    picture->setImage(pictureBytes(1));
    first->setImage(picture);

    auto second = context.insertNewObject<TrackPoint>();
    second->setUniqueID(makeUniqueID());
    second->setName(std::string("Bend"));
    second->setDate(at(15));
    second->setLatitude(45.07);
    second->setLongitude(6.42);
    second->setPosition(2);
    second->setTrack(track);

    auto overlay = context.insertNewObject<Overlay>();
    overlay->setUniqueID(makeUniqueID());
    overlay->setName(std::string("Old map"));
    overlay->setIconURL(std::string("old-map.png"));
    overlay->setIcon(pictureBytes(2));
    overlay->setNorth(45.1);
    overlay->setSouth(45.0);
    overlay->setEast(6.5);
    overlay->setWest(6.3);
    overlay->setRotation(12.5);
    overlay->setViewBoundScale(1.0);
    overlay->setDate(at(1));
    overlay->setTrack(track);
    return track;
}

} // namespace velmora::testing
