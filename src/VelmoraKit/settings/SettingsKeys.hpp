/*
 * Names every settings key once as an inline constexpr string, so all translation units share one
 * definition, and a misspelled constant name fails to compile where a misspelled literal would
 * not. Apart from distanceBaseUnitsFormat, each constant's text is exactly its identifier, so the
 * name in code and the name in storage read the same. The constants are gathered into three
 * arrays: local keys, including the tile keys, go into allLocalKeys; the shared app-group keys go
 * into allSharedKeys; the upgrade markers go into upgradeMarkers. A constant added here is in none
 * of them until it is also listed there.
 */
#pragma once

// Every settings key of the system, spelled once. Other code names keys only through these.
namespace velmora::SettingsKey {

// The store files each value under the string, not the identifier. Renaming the constant is
// harmless, but changing its text puts values saved under the old text out of this constant's
// reach. allLocalKeys lists the keys from here on in this same declaration order.
inline constexpr const char* addElevationToImportedFiles = "addElevationToImportedFiles";
inline constexpr const char* addressDate = "addressDate";
// adjustThemeAutomatically, adjustThemeBrightness, and the later colorTheme, trueColorTheme and
// useSystemTheme are five separate keys; nothing in this file ties their values together.
inline constexpr const char* adjustThemeAutomatically = "adjustThemeAutomatically";
inline constexpr const char* adjustThemeBrightness = "adjustThemeBrightness";
inline constexpr const char* altitude = "altitude";
inline constexpr const char* altitudeAboveGroundIsActive = "altitudeAboveGroundIsActive";
inline constexpr const char* angleUnits = "angleUnits";
inline constexpr const char* appleStreetMapsTheme = "appleStreetMapsTheme";
inline constexpr const char* autoDropboxExportType = "autoDropboxExportType";
inline constexpr const char* autoExportFormat = "autoExportFormat";
inline constexpr const char* autoExportService = "autoExportService";
inline constexpr const char* autoNameImages = "autoNameImages";
inline constexpr const char* autoNavigateToNextWaypoint = "autoNavigateToNextWaypoint";
inline constexpr const char* autoPause = "autoPause";
inline constexpr const char* autoPauseTrigger = "autoPauseTrigger";
inline constexpr const char* autoRestoreMapData = "autoRestoreMapData";
// backupDateA, backupDateB and backupDateC are three distinct keys, not one indexed family. Code
// that wants all of them must name each, as allLocalKeys does, and a fourth would need its own
// constant and its own array entry.
inline constexpr const char* backupDatabase = "backupDatabase";
inline constexpr const char* backupDateA = "backupDateA";
inline constexpr const char* backupDateB = "backupDateB";
inline constexpr const char* backupDateC = "backupDateC";
inline constexpr const char* cameraFlashMode = "cameraFlashMode";
// This key, fixImageNamesComplete, findDuplicateImagesComplete2, orphanDeleteComplete and
// updateSettings20180720 are listed among the ordinary entries of allLocalKeys, not in
// upgradeMarkers, so code that walks the markers never reaches them.
inline constexpr const char* cleanDefaultStoreComplete = "cleanDefaultStoreComplete";
inline constexpr const char* clearImages = "clearImages";
inline constexpr const char* colorTheme = "colorTheme";
inline constexpr const char* compassHeading = "compassHeading";
inline constexpr const char* compassHeadingSelection = "compassHeadingSelection";
inline constexpr const char* coordinateUnits = "coordinateUnits";
inline constexpr const char* currentTime = "currentTime";
// customMapArray, customMapType and customURLDict are three separate keys. The Array and Dict
// endings are only part of the stored names, not types this file enforces: every constant here is
// just a const char*.
inline constexpr const char* customMapArray = "customMapArray";
inline constexpr const char* customMapType = "customMapType";
inline constexpr const char* customURLDict = "customURLDict";
inline constexpr const char* darkMap = "darkMap";
inline constexpr const char* dashboardButtonHidden = "dashboardButtonHidden";
// dashboardDisplay1 to dashboardDisplay5 are five distinct keys. A sixth slot needs its own
// constant here and its own entry in allLocalKeys, or a name check over that array will not find
// it.
inline constexpr const char* dashboardDisplay1 = "dashboardDisplay1";
inline constexpr const char* dashboardDisplay2 = "dashboardDisplay2";
inline constexpr const char* dashboardDisplay3 = "dashboardDisplay3";
inline constexpr const char* dashboardDisplay4 = "dashboardDisplay4";
inline constexpr const char* dashboardDisplay5 = "dashboardDisplay5";
inline constexpr const char* dashboardViewVisible = "dashboardViewVisible";
// This is a key of its own, not a field inside dashboardViewVisible; the store sees two unrelated
// names.
inline constexpr const char* dashboardViewVisibleToolTipShown = "dashboardViewVisibleToolTipShown";
inline constexpr const char* defaultGroup = "defaultGroup";
inline constexpr const char* defaultTrackColor = "defaultTrackColor";
inline constexpr const char* defaultTrackFolderUniqueID = "defaultTrackFolderUniqueID";
inline constexpr const char* defaultTrackName = "defaultTrackName";
// didRateApp, didRateAppVersion, and the later rateAppCount and lastReviewDate are four
// independent keys; this file keeps no rule linking their values.
inline constexpr const char* didRateApp = "didRateApp";
inline constexpr const char* didRateAppVersion = "didRateAppVersion";
inline constexpr const char* didUpdateWaypointLines = "didUpdateWaypointLines";
inline constexpr const char* didViewOnboarding = "didViewOnboarding";
inline constexpr const char* disableExportStartStopPins = "disableExportStartStopPins";
inline constexpr const char* disableHapticFeedback = "disableHapticFeedback";
inline constexpr const char* disableRotation = "disableRotation";
// display1 to display4 are a separate family from dashboardDisplay, trackStatsDisplay and
// dataDisplay. Each numbered family has its own prefix, so none of their stored names overlap.
inline constexpr const char* display1 = "display1";
inline constexpr const char* display2 = "display2";
inline constexpr const char* display3 = "display3";
inline constexpr const char* display4 = "display4";
inline constexpr const char* displayCheckInAlerts = "displayCheckInAlerts";
inline constexpr const char* displayCompassCalibration = "displayCompassCalibration";
inline constexpr const char* downloadedMapsDictionary = "downloadedMapsDictionary";
// Base address of the elevation server ("http://host:port"); unset, no elevation is asked for.
inline constexpr const char* elevationServerAddress = "elevationServerAddress";
inline constexpr const char* etaAbsolute = "etaAbsolute";
inline constexpr const char* exportLocation = "exportLocation";
inline constexpr const char* exportWaypointsWithTrack = "exportWaypointsWithTrack";
// The declaration is wrapped only for line length; the stored name is the single unbroken string
// on the next line.
inline constexpr const char* fetchPicturesFromCameraRollWhileTracking =
    "fetchPicturesFromCameraRollWhileTracking";
// The trailing 2 is part of the stored name. A value saved under the name without it is a
// different key and is not read through this constant.
inline constexpr const char* findDuplicateImagesComplete2 = "findDuplicateImagesComplete2";
inline constexpr const char* fixImageNamesComplete = "fixImageNamesComplete";
inline constexpr const char* followUserWhenTrackStarts = "followUserWhenTrackStarts";
inline constexpr const char* gpsActivityType = "gpsActivityType";
inline constexpr const char* groundOverlayTransparency = "groundOverlayTransparency";
inline constexpr const char* groupWaypoints = "groupWaypoints";
inline constexpr const char* hasSetDataRestore = "hasSetDataRestore";
inline constexpr const char* hideMapToolbar = "hideMapToolbar";
inline constexpr const char* hideToolbar = "hideToolbar";
inline constexpr const char* hideWaypointImagesOnMap = "hideWaypointImagesOnMap";
inline constexpr const char* hideWaypointLines = "hideWaypointLines";
// isMirroringWatchApp and the later mirrorWatchApp are two separate keys with separate values;
// nothing here ties one to the other.
inline constexpr const char* isMirroringWatchApp = "isMirroringWatchApp";
// This is a local key in allLocalKeys, while trackState belongs to the shared app-group domain in
// allSharedKeys, so the two are read from different stores.
inline constexpr const char* isRecordingTrack = "isRecordingTrack";
inline constexpr const char* keepTracks = "keepTracks";
inline constexpr const char* keepWaypoints = "keepWaypoints";
inline constexpr const char* landscapeTableTouchViewVisible = "landscapeTableTouchViewVisible";
inline constexpr const char* lastReviewDate = "lastReviewDate";
inline constexpr const char* lastUserActivity = "lastUserActivity";
inline constexpr const char* mapCompassType = "mapCompassType";
inline constexpr const char* mapDisplayZoom = "mapDisplayZoom";
inline constexpr const char* mapRotation = "mapRotation";
inline constexpr const char* mapTitle = "mapTitle";
// mapType and customMapType are separate keys: a value written under one is not seen through the
// other.
inline constexpr const char* mapType = "mapType";
inline constexpr const char* mapViewStatsDisabled = "mapViewStatsDisabled";
// measureModeControl, measureType, measureUnits, measureUnitsButton, and the later
// measureAreaUnits and measureDistanceUnits are all distinct keys, each with its own entry in
// allLocalKeys.
inline constexpr const char* measureModeControl = "measureModeControl";
inline constexpr const char* measureType = "measureType";
inline constexpr const char* measureUnits = "measureUnits";
inline constexpr const char* measureUnitsButton = "measureUnitsButton";
inline constexpr const char* mirrorWatchApp = "mirrorWatchApp";
inline constexpr const char* offlineMapsMode = "offlineMapsMode";
inline constexpr const char* orphanDeleteComplete = "orphanDeleteComplete";
// The printMap keys echo the names of showTrackPins, showTrackWaypoints, showWaypointPinNames and
// hideWaypointImagesOnMap but are separate entries, so each printMap key and its like-named
// counterpart hold independent values.
inline constexpr const char* printMapHideWaypointImagesOnMap = "printMapHideWaypointImagesOnMap";
inline constexpr const char* printMapOrientation = "printMapOrientation";
inline constexpr const char* printMapShowTrackPins = "printMapShowTrackPins";
inline constexpr const char* printMapShowTrackWaypoints = "printMapShowTrackWaypoints";
inline constexpr const char* printMapShowWaypointPinNames = "printMapShowWaypointPinNames";
inline constexpr const char* pressureUnits = "pressureUnits";
inline constexpr const char* promptForWaypointNameWithPicture = "promptForWaypointNameWithPicture";
inline constexpr const char* rateAppCount = "rateAppCount";
inline constexpr const char* rotateMap = "rotateMap";
inline constexpr const char* saveWaypointsWithTrack = "saveWaypointsWithTrack";
inline constexpr const char* savedTrackPointSortIndex = "savedTrackPointSortIndex";
inline constexpr const char* savedTrackPointSortState = "savedTrackPointSortState";
inline constexpr const char* scaleVisibility = "scaleVisibility";
inline constexpr const char* selectedDatum = "selectedDatum";
// sendCrashLogs and sendCrashLogsChanged are two separate keys; nothing in this file updates one
// when the other is written.
inline constexpr const char* sendCrashLogs = "sendCrashLogs";
inline constexpr const char* sendCrashLogsChanged = "sendCrashLogsChanged";
inline constexpr const char* shiftMapCenterToBottom = "shiftMapCenterToBottom";
inline constexpr const char* showArrow = "showArrow";
inline constexpr const char* showDashboardOnOpen = "showDashboardOnOpen";
inline constexpr const char* showLocationAccuracy = "showLocationAccuracy";
inline constexpr const char* showMGRSGrid = "showMGRSGrid";
inline constexpr const char* showMapCompass = "showMapCompass";
inline constexpr const char* showMapMenuButton = "showMapMenuButton";
inline constexpr const char* showMapTypeButton = "showMapTypeButton";
inline constexpr const char* showMapWaypointCompass = "showMapWaypointCompass";
inline constexpr const char* showMapZoomButton = "showMapZoomButton";
inline constexpr const char* showPointsOfInterest = "showPointsOfInterest";
inline constexpr const char* showRoadNamesForCustomMaps = "showRoadNamesForCustomMaps";
inline constexpr const char* showStartTrackDetails = "showStartTrackDetails";
inline constexpr const char* showTrackAltitudeGraph = "showTrackAltitudeGraph";
inline constexpr const char* showTrackColor = "showTrackColor";
// showTrackAltitudeGraph, showTrackHeartRateGraph and showTrackSpeedGraph are three independent
// flags' keys, not one combined setting.
inline constexpr const char* showTrackHeartRateGraph = "showTrackHeartRateGraph";
inline constexpr const char* showTrackPins = "showTrackPins";
inline constexpr const char* showTrackSpeedGraph = "showTrackSpeedGraph";
inline constexpr const char* showTrackWaypoints = "showTrackWaypoints";
inline constexpr const char* showTrackWaypointsOnMap = "showTrackWaypointsOnMap";
inline constexpr const char* showTraffic = "showTraffic";
inline constexpr const char* showUserCoordinates = "showUserCoordinates";
inline constexpr const char* showUserLocationArrow = "showUserLocationArrow";
inline constexpr const char* showUserLocationButton = "showUserLocationButton";
inline constexpr const char* showWaypointButtons = "showWaypointButtons";
inline constexpr const char* showWaypointPinNames = "showWaypointPinNames";
inline constexpr const char* showWaypointToolbar = "showWaypointToolbar";
inline constexpr const char* showWeatherView = "showWeatherView";
inline constexpr const char* sleepMode = "sleepMode";
inline constexpr const char* snapToRoads = "snapToRoads";
inline constexpr const char* sounds = "sounds";
inline constexpr const char* speed = "speed";
inline constexpr const char* speedPace = "speedPace";
inline constexpr const char* temperatureUnits = "temperatureUnits";
inline constexpr const char* trackDistance = "trackDistance";
// The trackFilter keys are six distinct names. trackFilterType and trackFilterTypeDictionary share
// a prefix but are separate entries, so the store does not group them.
inline constexpr const char* trackFilterDateType = "trackFilterDateType";
inline constexpr const char* trackFilterEndDate = "trackFilterEndDate";
inline constexpr const char* trackFilterRadius = "trackFilterRadius";
inline constexpr const char* trackFilterStartDate = "trackFilterStartDate";
inline constexpr const char* trackFilterType = "trackFilterType";
inline constexpr const char* trackFilterTypeDictionary = "trackFilterTypeDictionary";
inline constexpr const char* trackFolderNameSortAscending = "trackFolderNameSortAscending";
inline constexpr const char* trackGraphAxis = "trackGraphAxis";
inline constexpr const char* trackGuideRotateMap = "trackGuideRotateMap";
inline constexpr const char* trackGuideShowMapMarkers = "trackGuideShowMapMarkers";
inline constexpr const char* trackGuideVoiceEnabled = "trackGuideVoiceEnabled";
inline constexpr const char* trackLiveActivity = "trackLiveActivity";
inline constexpr const char* trackMapColor = "trackMapColor";
inline constexpr const char* trackSortDateAscending = "trackSortDateAscending";
// trackSortIndex and savedTrackPointSortIndex are different keys, as are the sort-state and
// ascending keys around them; each holds its own value.
inline constexpr const char* trackSortIndex = "trackSortIndex";
inline constexpr const char* trackSortNameAscending = "trackSortNameAscending";
inline constexpr const char* trackSortTypeAscending = "trackSortTypeAscending";
// trackSplitDistance and the later watchSplitDistance are separate keys, so the two split
// distances are stored independently.
inline constexpr const char* trackSplitDistance = "trackSplitDistance";
// trackStatsDisplay1 to trackStatsDisplay4 form a numbered family of four keys. A fifth would need
// a constant here and an entry in allLocalKeys.
inline constexpr const char* trackStatsDisplay1 = "trackStatsDisplay1";
inline constexpr const char* trackStatsDisplay2 = "trackStatsDisplay2";
inline constexpr const char* trackStatsDisplay3 = "trackStatsDisplay3";
inline constexpr const char* trackStatsDisplay4 = "trackStatsDisplay4";
inline constexpr const char* trackStatsVisible = "trackStatsVisible";
inline constexpr const char* trackTime = "trackTime";
// trackWidthFixed, trackWidthScaled and trackWidthType are three separate keys, each listed on its
// own in allLocalKeys.
inline constexpr const char* trackWidthFixed = "trackWidthFixed";
inline constexpr const char* trackWidthScaled = "trackWidthScaled";
inline constexpr const char* trackWidthType = "trackWidthType";
inline constexpr const char* trueColorTheme = "trueColorTheme";
inline constexpr const char* units = "units";
// The digits are part of the stored name exactly as written.
inline constexpr const char* updateSettings20180720 = "updateSettings20180720";
inline constexpr const char* useCourseWhenTracking = "useCourseWhenTracking";
inline constexpr const char* useHealthKit = "useHealthKit";
inline constexpr const char* useMils = "useMils";
inline constexpr const char* useSystemTheme = "useSystemTheme";
inline constexpr const char* useiCloud = "useiCloud";
inline constexpr const char* userArrowSize = "userArrowSize";
inline constexpr const char* utmType = "utmType";
// The watch keys here are local keys in allLocalKeys, not shared app-group keys; allSharedKeys
// holds only trackState, currentDayDistance and currentDayDistanceDict.
inline constexpr const char* watchAppRequiresPairedDevice = "watchAppRequiresPairedDevice";
inline constexpr const char* watchSplitDistance = "watchSplitDistance";
inline constexpr const char* watchSplitTime = "watchSplitTime";
inline constexpr const char* watchSplitType = "watchSplitType";
inline constexpr const char* watchUseAddress = "watchUseAddress";
inline constexpr const char* watchVersion = "watchVersion";
// waypointAlertRadius, waypointAlertState, waypointAlertTime and waypointAlertType are four
// separate keys; this file keeps no rule tying their values together.
inline constexpr const char* waypointAlertRadius = "waypointAlertRadius";
inline constexpr const char* waypointAlertState = "waypointAlertState";
inline constexpr const char* waypointAlertTime = "waypointAlertTime";
inline constexpr const char* waypointAlertType = "waypointAlertType";
inline constexpr const char* waypointFolderNameSortAscending = "waypointFolderNameSortAscending";
inline constexpr const char* waypointInfo = "waypointInfo";
inline constexpr const char* waypointLiveActivity = "waypointLiveActivity";
inline constexpr const char* waypointMapCalloutButtons = "waypointMapCalloutButtons";
inline constexpr const char* waypointMapCalloutDirectionsSource = "waypointMapCalloutDirectionsSource";
inline constexpr const char* waypointPinTitleTextSize = "waypointPinTitleTextSize";
inline constexpr const char* weatherDate = "weatherDate";
inline constexpr const char* whatsNewVersion = "whatsNewVersion";
inline constexpr const char* zoomLevelVisibility = "zoomLevelVisibility";
// This run, from coordinateType through velmoraLiveUserVersion, comes after zoomLevelVisibility
// rather than among the keys above; allLocalKeys lists it in this same place and order.
inline constexpr const char* coordinateType = "coordinateType";
inline constexpr const char* currentLocation = "currentLocation";
// dataDisplay1 to dataDisplay5 are five keys distinct from dashboardDisplay1 to dashboardDisplay5,
// so the two families never share a stored value.
inline constexpr const char* dataDisplay1 = "dataDisplay1";
inline constexpr const char* dataDisplay2 = "dataDisplay2";
inline constexpr const char* dataDisplay3 = "dataDisplay3";
inline constexpr const char* dataDisplay4 = "dataDisplay4";
inline constexpr const char* dataDisplay5 = "dataDisplay5";
inline constexpr const char* measureAreaUnits = "measureAreaUnits";
inline constexpr const char* measureDistanceUnits = "measureDistanceUnits";
inline constexpr const char* phoneControl = "phoneControl";
// The sharingLocation keys are five separate names, and sharingLocationFriendData is its own entry
// rather than part of sharingLocationData.
inline constexpr const char* sharingLocation = "sharingLocation";
inline constexpr const char* sharingLocationData = "sharingLocationData";
inline constexpr const char* sharingLocationFriendData = "sharingLocationFriendData";
inline constexpr const char* sharingLocationLastDate = "sharingLocationLastDate";
inline constexpr const char* sharingLocationType = "sharingLocationType";
inline constexpr const char* showOverlayNamesOnOverlaysMap = "showOverlayNamesOnOverlaysMap";
inline constexpr const char* showWaypointPinNamesOnWaypointsMap = "showWaypointPinNamesOnWaypointsMap";
inline constexpr const char* stopNavigatingToWaypoint = "stopNavigatingToWaypoint";
inline constexpr const char* toggleTrackControl = "toggleTrackControl";
// trackActivityType and gpsActivityType are different keys, so each keeps its own value.
inline constexpr const char* trackActivityType = "trackActivityType";
inline constexpr const char* trackFolderObjectID = "trackFolderObjectID";
// trackFolderUniqueID, defaultTrackFolderUniqueID and trackFolderObjectID are three separate keys;
// writing one leaves the others as they were.
inline constexpr const char* trackFolderUniqueID = "trackFolderUniqueID";
inline constexpr const char* trackRecordingDate = "trackRecordingDate";
inline constexpr const char* trackType = "trackType";
// This local-preferences key is a different name from ServerKey::velmoraLiveUserEmail, under which
// ServerManager keeps the signed-in email in its secure store, so writing one does not touch the
// other.
inline constexpr const char* velmoraLiveEmail = "velmoraLiveEmail";
// None of the velmoraLive settings keys here matches a ServerKey name, so settings and the
// secure-store credentials never collide.
inline constexpr const char* velmoraLiveLocationTrackUniqueID = "velmoraLiveLocationTrackUniqueID";
// ServerManager's Dependencies comment names this key among the local preferences. It is a
// preference, not a credential: the token itself lives only under ServerKey::velmoraLiveToken in
// the secure store.
inline constexpr const char* velmoraLiveTokenVerified = "velmoraLiveTokenVerified";
inline constexpr const char* velmoraLiveUserImageName = "velmoraLiveUserImageName";
// Also named among ServerManager's local preferences. It is the last plain local key in
// allLocalKeys before the tile keys.
inline constexpr const char* velmoraLiveUserVersion = "velmoraLiveUserVersion";

// Format of the per-unit-system key ("%@distanceBaseUnits" with the unit-system number).
inline constexpr const char* distanceBaseUnitsFormat = "%@distanceBaseUnits";

// Keys of the shared app-group domain.
inline constexpr const char* trackState = "trackState";
// Like trackState, this key is only in allSharedKeys, not allLocalKeys, so a name check against
// the local list alone would not find it.
inline constexpr const char* currentDayDistance = "currentDayDistance";
// This is a separate key from currentDayDistance; both belong to the shared app-group domain
// listed in allSharedKeys.
inline constexpr const char* currentDayDistanceDict = "currentDayDistanceDict";

// Version markers of the upgrade steps, in the order the steps run.
inline constexpr const char* defaultsFor3_2_1 = "defaultsFor3_2_1";
// upgradeMarkers holds exactly these 26 constants, in this same order. A new marker needs an entry
// there as well, and its place in that array sets when its step runs relative to the others.
inline constexpr const char* defaultsFor3_2_4 = "defaultsFor3_2_4";
inline constexpr const char* defaultsFor3_2_8 = "defaultsFor3_2_8";
inline constexpr const char* defaultsFor3_2_9 = "defaultsFor3_2_9";
inline constexpr const char* defaultsFor3_3_0 = "defaultsFor3_3_0";
inline constexpr const char* defaultsFor3_3_1 = "defaultsFor3_3_1";
inline constexpr const char* defaultsFor3_3_2 = "defaultsFor3_3_2";
// The digits and underscores belong to the stored name, so two markers that differ in one digit
// are unrelated keys to the store.
inline constexpr const char* defaultsFor3_4_2 = "defaultsFor3_4_2";
inline constexpr const char* defaultsFor3_4_3 = "defaultsFor3_4_3";
inline constexpr const char* defaultsFor3_4_5 = "defaultsFor3_4_5";
inline constexpr const char* defaultsFor3_4_6 = "defaultsFor3_4_6";
inline constexpr const char* defaultsFor3_5_0 = "defaultsFor3_5_0";
inline constexpr const char* defaultsFor3_5_6 = "defaultsFor3_5_6";
inline constexpr const char* defaultsFor3_5_8 = "defaultsFor3_5_8";
inline constexpr const char* defaultsFor3_6_0 = "defaultsFor3_6_0";
inline constexpr const char* defaultsFor3_6_7 = "defaultsFor3_6_7";
inline constexpr const char* defaultsFor3_7_0 = "defaultsFor3_7_0";
inline constexpr const char* defaultsFor3_7_5 = "defaultsFor3_7_5";
inline constexpr const char* defaultsFor3_9_5 = "defaultsFor3_9_5";
inline constexpr const char* defaultsFor3_9_7 = "defaultsFor3_9_7";
inline constexpr const char* defaultsFor4_1_0 = "defaultsFor4_1_0";
inline constexpr const char* defaultsFor4_2_6 = "defaultsFor4_2_6";
inline constexpr const char* defaultsFor4_2_8 = "defaultsFor4_2_8";
inline constexpr const char* defaultsFor4_2_9 = "defaultsFor4_2_9";
inline constexpr const char* defaultsFor4_3_5 = "defaultsFor4_3_5";
// This is the last marker here and in upgradeMarkers. A marker for a later step goes after it in
// both places, so the declaration order and the step order stay the same.
inline constexpr const char* defaultsFor4_5_3 = "defaultsFor4_5_3";

// Tile providers: where each one's tiles live and the access key it wants. No provider has a
// built-in host or key; an installation sets them (a host is a base URL, "{s}" in it stands for
// the rotating subdomain or server number). Keys are secrets: they never reach the log.
inline constexpr const char* tileHostVelmora = "tileHostVelmora";
// A second host key beside the one above. Neither of them has a key constant in this file.
inline constexpr const char* tileHostVelmoraFiles = "tileHostVelmoraFiles";
inline constexpr const char* tileHostMapTiler = "tileHostMapTiler";
// Each tileKey constant sits just after the host it pairs with by name. The pairing exists only in
// the naming: nothing here binds a key to a host.
inline constexpr const char* tileKeyMapTiler = "tileKeyMapTiler";
inline constexpr const char* tileHostTomTom = "tileHostTomTom";
inline constexpr const char* tileKeyTomTom = "tileKeyTomTom";
// This host and the four after it have no key constant here, so an installation sets only their
// host.
inline constexpr const char* tileHostOpenStreetMap = "tileHostOpenStreetMap";
inline constexpr const char* tileHostOpenTopoMap = "tileHostOpenTopoMap";
inline constexpr const char* tileHostOpenSeaMap = "tileHostOpenSeaMap";
inline constexpr const char* tileHostMapQuest = "tileHostMapQuest";
inline constexpr const char* tileHostUSGS = "tileHostUSGS";
inline constexpr const char* tileHostThunderforest = "tileHostThunderforest";
// This is the key that pairs by name with the host on the line above.
inline constexpr const char* tileKeyThunderforest = "tileKeyThunderforest";
// One host followed by three separate keys. Each key is its own setting, so an installation sets
// every one of them that it uses.
inline constexpr const char* tileHostAccuTerra = "tileHostAccuTerra";
inline constexpr const char* tileKeyAccuTerraOutdoor = "tileKeyAccuTerraOutdoor";
inline constexpr const char* tileKeyAccuTerraTopo = "tileKeyAccuTerraTopo";
inline constexpr const char* tileKeyAccuTerraSatellite = "tileKeyAccuTerraSatellite";
// This is the last tile key and the last entry of allLocalKeys. A new tile setting goes both here
// and into that array, or the name check will not find it.
inline constexpr const char* tileHostArcGIS = "tileHostArcGIS";

// Every key of the local domain apart from the upgrade markers (listed below), for checking names.
inline constexpr const char* allLocalKeys[] = {
    addElevationToImportedFiles,
    addressDate,
    adjustThemeAutomatically,
    adjustThemeBrightness,
    altitude,
    altitudeAboveGroundIsActive,
    angleUnits,
    appleStreetMapsTheme,
    autoDropboxExportType,
    autoExportFormat,
    autoExportService,
    autoNameImages,
    autoNavigateToNextWaypoint,
    autoPause,
    autoPauseTrigger,
    autoRestoreMapData,
    backupDatabase,
    backupDateA,
    backupDateB,
    backupDateC,
    cameraFlashMode,
    cleanDefaultStoreComplete,
    clearImages,
    colorTheme,
    compassHeading,
    compassHeadingSelection,
    coordinateUnits,
    currentTime,
    customMapArray,
    customMapType,
    customURLDict,
    darkMap,
    dashboardButtonHidden,
    dashboardDisplay1,
    dashboardDisplay2,
    dashboardDisplay3,
    dashboardDisplay4,
    dashboardDisplay5,
    dashboardViewVisible,
    dashboardViewVisibleToolTipShown,
    defaultGroup,
    defaultTrackColor,
    defaultTrackFolderUniqueID,
    defaultTrackName,
    didRateApp,
    didRateAppVersion,
    didUpdateWaypointLines,
    didViewOnboarding,
    disableExportStartStopPins,
    disableHapticFeedback,
    disableRotation,
    display1,
    display2,
    display3,
    display4,
    displayCheckInAlerts,
    displayCompassCalibration,
    downloadedMapsDictionary,
    elevationServerAddress,
    etaAbsolute,
    exportLocation,
    exportWaypointsWithTrack,
    fetchPicturesFromCameraRollWhileTracking,
    findDuplicateImagesComplete2,
    fixImageNamesComplete,
    followUserWhenTrackStarts,
    gpsActivityType,
    groundOverlayTransparency,
    groupWaypoints,
    hasSetDataRestore,
    hideMapToolbar,
    hideToolbar,
    hideWaypointImagesOnMap,
    hideWaypointLines,
    isMirroringWatchApp,
    isRecordingTrack,
    keepTracks,
    keepWaypoints,
    landscapeTableTouchViewVisible,
    lastReviewDate,
    lastUserActivity,
    mapCompassType,
    mapDisplayZoom,
    mapRotation,
    mapTitle,
    mapType,
    mapViewStatsDisabled,
    measureModeControl,
    measureType,
    measureUnits,
    measureUnitsButton,
    mirrorWatchApp,
    offlineMapsMode,
    orphanDeleteComplete,
    printMapHideWaypointImagesOnMap,
    printMapOrientation,
    printMapShowTrackPins,
    printMapShowTrackWaypoints,
    printMapShowWaypointPinNames,
    pressureUnits,
    promptForWaypointNameWithPicture,
    rateAppCount,
    rotateMap,
    saveWaypointsWithTrack,
    savedTrackPointSortIndex,
    savedTrackPointSortState,
    scaleVisibility,
    selectedDatum,
    sendCrashLogs,
    sendCrashLogsChanged,
    shiftMapCenterToBottom,
    showArrow,
    showDashboardOnOpen,
    showLocationAccuracy,
    showMGRSGrid,
    showMapCompass,
    showMapMenuButton,
    showMapTypeButton,
    showMapWaypointCompass,
    showMapZoomButton,
    showPointsOfInterest,
    showRoadNamesForCustomMaps,
    showStartTrackDetails,
    showTrackAltitudeGraph,
    showTrackColor,
    showTrackHeartRateGraph,
    showTrackPins,
    showTrackSpeedGraph,
    showTrackWaypoints,
    showTrackWaypointsOnMap,
    showTraffic,
    showUserCoordinates,
    showUserLocationArrow,
    showUserLocationButton,
    showWaypointButtons,
    showWaypointPinNames,
    showWaypointToolbar,
    showWeatherView,
    sleepMode,
    snapToRoads,
    sounds,
    speed,
    speedPace,
    temperatureUnits,
    trackDistance,
    trackFilterDateType,
    trackFilterEndDate,
    trackFilterRadius,
    trackFilterStartDate,
    trackFilterType,
    trackFilterTypeDictionary,
    trackFolderNameSortAscending,
    trackGraphAxis,
    trackGuideRotateMap,
    trackGuideShowMapMarkers,
    trackGuideVoiceEnabled,
    trackLiveActivity,
    trackMapColor,
    trackSortDateAscending,
    trackSortIndex,
    trackSortNameAscending,
    trackSortTypeAscending,
    trackSplitDistance,
    trackStatsDisplay1,
    trackStatsDisplay2,
    trackStatsDisplay3,
    trackStatsDisplay4,
    trackStatsVisible,
    trackTime,
    trackWidthFixed,
    trackWidthScaled,
    trackWidthType,
    trueColorTheme,
    units,
    updateSettings20180720,
    useCourseWhenTracking,
    useHealthKit,
    useMils,
    useSystemTheme,
    useiCloud,
    userArrowSize,
    utmType,
    watchAppRequiresPairedDevice,
    watchSplitDistance,
    watchSplitTime,
    watchSplitType,
    watchUseAddress,
    watchVersion,
    waypointAlertRadius,
    waypointAlertState,
    waypointAlertTime,
    waypointAlertType,
    waypointFolderNameSortAscending,
    waypointInfo,
    waypointLiveActivity,
    waypointMapCalloutButtons,
    waypointMapCalloutDirectionsSource,
    waypointPinTitleTextSize,
    weatherDate,
    whatsNewVersion,
    zoomLevelVisibility,
    coordinateType,
    currentLocation,
    dataDisplay1,
    dataDisplay2,
    dataDisplay3,
    dataDisplay4,
    dataDisplay5,
    measureAreaUnits,
    measureDistanceUnits,
    phoneControl,
    sharingLocation,
    sharingLocationData,
    sharingLocationFriendData,
    sharingLocationLastDate,
    sharingLocationType,
    showOverlayNamesOnOverlaysMap,
    showWaypointPinNamesOnWaypointsMap,
    stopNavigatingToWaypoint,
    toggleTrackControl,
    trackActivityType,
    trackFolderObjectID,
    trackFolderUniqueID,
    trackRecordingDate,
    trackType,
    velmoraLiveEmail,
    velmoraLiveLocationTrackUniqueID,
    velmoraLiveTokenVerified,
    velmoraLiveUserImageName,
    velmoraLiveUserVersion,
    tileHostVelmora,
    tileHostVelmoraFiles,
    tileHostMapTiler,
    tileKeyMapTiler,
    tileHostTomTom,
    tileKeyTomTom,
    tileHostOpenStreetMap,
    tileHostOpenTopoMap,
    tileHostOpenSeaMap,
    tileHostMapQuest,
    tileHostUSGS,
    tileHostThunderforest,
    tileKeyThunderforest,
    tileHostAccuTerra,
    tileKeyAccuTerraOutdoor,
    tileKeyAccuTerraTopo,
    tileKeyAccuTerraSatellite,
    tileHostArcGIS,
};

// Every key of the shared app-group domain.
inline constexpr const char* allSharedKeys[] = {trackState, currentDayDistance, currentDayDistanceDict};

// The upgrade markers in the order their steps run.
inline constexpr const char* upgradeMarkers[] = {
    defaultsFor3_2_1, defaultsFor3_2_4, defaultsFor3_2_8, defaultsFor3_2_9, defaultsFor3_3_0,
    defaultsFor3_3_1, defaultsFor3_3_2, defaultsFor3_4_2, defaultsFor3_4_3, defaultsFor3_4_5,
    defaultsFor3_4_6, defaultsFor3_5_0, defaultsFor3_5_6, defaultsFor3_5_8, defaultsFor3_6_0,
    defaultsFor3_6_7, defaultsFor3_7_0, defaultsFor3_7_5, defaultsFor3_9_5, defaultsFor3_9_7,
    defaultsFor4_1_0, defaultsFor4_2_6, defaultsFor4_2_8, defaultsFor4_2_9, defaultsFor4_3_5,
    defaultsFor4_5_3,
};

} // namespace velmora::SettingsKey
