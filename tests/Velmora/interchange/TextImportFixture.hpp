#pragma once

// A store in a temporary home for the text readers' tests (CSV, NMEA), with a dialog and an
// upload queue that remember what they were told, and files written into the home.

#include "Velmora/interchange/ImportFile.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

struct RecordingImportUI final : ImportUI {
    std::vector<std::pair<std::string, std::string>> alerts;
    void showAlert(const std::string& title, const std::string& message) override {
        alerts.emplace_back(title, message);
    }
};

struct RecordingCloud final : CloudUploader {
    // Entity names of each call and its three flags.
    struct Call {
        std::vector<std::string> entities;
        bool subentities, parentEntities, subentityAssets;
    };
    std::vector<Call> calls;
    void updateObjects(const std::shared_ptr<ManagedObjectContext>&,
                       const std::vector<std::shared_ptr<ManagedObject>>& objects, bool subentities,
                       bool parentEntities, bool subentityAssets) override {
        Call call{{}, subentities, parentEntities, subentityAssets};
        for (const auto& object : objects)
            call.entities.push_back(object->entityName());
        calls.push_back(std::move(call));
    }
};

class TextImportTest : public ::testing::Test {
  protected:
    std::shared_ptr<ManagedObjectContext> moc() { return store.container->viewContext(); }

    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        const auto path = store.homeFolder().documents() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Imports through the dispatcher as a user's file arrives, with the dialog on.
    ImportOutcome importUrl(const std::filesystem::path& url,
                            std::optional<ImportRequest::FileInfo> fileInfo = std::nullopt) {
        ImportRequest request;
        request.url = url;
        request.fileInfo = fileInfo;
        request.showDialog = true;
        request.ui = ui;
        request.cloud = cloud;
        request.home = store.homeFolder();
        std::optional<ImportOutcome> heard;
        request.completion = [&](const ImportOutcome& outcome) { heard = outcome; };
        ImportFile::importUrl(request, moc(), nullptr);
        store.time.advance(ImportFile::kImportDelaySeconds); // an import starts after its delay
        EXPECT_TRUE(heard.has_value()) << "the completion was not called";
        return heard.value_or(ImportOutcome{});
    }

    // Everything of the store that an import may create.
    std::map<std::string, std::int64_t> entityCounts() {
        std::map<std::string, std::int64_t> counts;
        for (const char* entity :
             {"Track", "TrackFolder", "CoursePoint", "TrackPoint", "Waypoint", "WaypointGroup"})
            counts[entity] = moc()->count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity)));
        return counts;
    }

    std::vector<CoursePointValues> coursePointsOf(const ManagedObject& track) {
        std::vector<CoursePointValues> out;
        EXPECT_TRUE(moc()->forEachCoursePoint(track, [&](const CoursePointValues& v) {
            out.push_back(v);
            return true;
        }));
        return out;
    }

    StoreFixture store;
    std::shared_ptr<RecordingImportUI> ui = std::make_shared<RecordingImportUI>();
    std::shared_ptr<RecordingCloud> cloud = std::make_shared<RecordingCloud>();
};

} // namespace velmora::testing
