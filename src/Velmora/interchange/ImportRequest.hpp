#pragma once

#include "Platform/RunLoop.hpp"
#include "Velmora/interchange/ImportOutcome.hpp"
#include "Velmora/interchange/ImportTarget.hpp"
#include "Velmora/interchange/ImportUI.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// One file to import, as every reader takes it: where it goes (the group, folder, cloud queue and
// home of ImportTarget; the context is the dispatcher's to set), whether the result dialog is
// shown and where, and who hears the outcome.
struct ImportRequest : ImportTarget {
    std::filesystem::path url;
    bool showDialog = false;
    std::shared_ptr<ImportUI> ui;
    ImportCompletion completion;
    // Extra information of a CSV file: when present the file is read as UTM CSV in this zone
    // (1..60) and hemisphere (0 north, any other value south).
    struct FileInfo {
        std::int64_t utmZone = 0;
        std::int64_t utmHemisphere = 0;
    };
    std::optional<FileInfo> fileInfo;
    // Called once when the import of this file and of everything it holds (the entries of a
    // zip, the documents of a KMZ) has ended, after the last completion.
    std::function<void()> finished;
    // How long `ImportFile` waits on the main loop before it reads the file, so that the
    // screen that handed it over settles first; a caller without a screen passes 0.
    double startDelaySeconds = 0.5;

    // Where a reader files this request's import: its group, folder, cloud queue and home, in
    // `moc`.
    ImportTarget targetIn(const std::shared_ptr<ManagedObjectContext>& moc) const {
        ImportTarget target = *this;
        target.context = moc;
        return target;
    }
};

// What a reader runs with besides the request: the main context (the caller's, on the main
// loop), a maker of background contexts for readers that read off the main loop, and the loop.
struct ImportSession {
    std::shared_ptr<ManagedObjectContext> mainMOC;
    std::function<std::shared_ptr<ManagedObjectContext>()> newBackgroundContext;
    std::shared_ptr<RunLoop> mainLoop = RunLoop::main();
};

} // namespace velmora
