/*
 * Starts and stops the recording of an attached device to a CSV file. A start creates the folder
 * and file, adds a CSV streamer to the connection's record and sets the status to recording. A
 * stop moves the status on, lets decoded packets through, closes the recording to later ones,
 * flushes every streamer and removes the CSV one. The record's status decides which of the two is
 * allowed: a start needs connected, a stop needs recording. The stop is also run by connect and
 * disconnect before they drop a record.
 */
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "device/engine/device_manager.hpp"
#include "device/connection/connection.hpp"
#include "device/device_api/device_api.hpp"
#include "device/engine/recording_file.hpp"
#include "device/engine/listener.hpp"
#include "device/engine/notifications.hpp"
#include "device/connection/streamer.hpp"
#include "device/engine/streamers/csv_streamer.hpp"
#include "device/logging/log.hpp"
#include "device/protocols/veltrana_protocol.hpp"

namespace quenza {

namespace {

// The errors of a folder that takes no new file: no write permission, or a
// file system mounted read-only.
bool folderRefusesWrites(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// What the user is told when the folder or the file cannot be made.
std::string failureFor(int error, const std::string& directory) {
    // For example, EACCES on "/data" gives the not-writable text followed by "/data", while ENOSPC
    // gives the general one.
    return folderRefusesWrites(error) ? RECORDINGS_FOLDER_NOT_WRITABLE + directory
                                      : std::string(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
}

}  // namespace

// Nothing is changed in the record until the file exists and is open, so a failure up to then
// leaves the device connected and not recording.
bool DeviceApiImpl::start_recording(const char* deviceIdText, const char* directoryText, const char* sessionNameText) {
    // Declared outside the try so that the notice at the end can use it. The inner handlers
    // replace it with a text about the folder and rethrow; other exceptions leave the general
    // text.
    std::string failure = UNEXPECTED_ERROR_PLEASE_TRY_AGAIN;
    try {
        const std::string id = deviceIdText;
        const std::string directory = directoryText;
        const std::string sessionName = sessionNameText;
        log::info("=== startRecording: Beginning recording setup ===");
        log::info("Path received: " + directory);
        log::info("Session name received: " + sessionName);
        log::info("Looking up device in connections");
        // The early returns give their own notice and leave directly, so the one at the end is not
        // told as well.
        Connection* record = getConnectionByDeviceId(id);
        if (record == nullptr) {
            notifyError(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
            return false;
        }
        log::debug("Found device in connections");
        const std::string status = record->getStatus();
        log::info("Current connection status: " + status);
        if (status == STATUS_RECORDING) {
            log::info("ERROR: Device is already recording");
            notifyError("Device is already recording");
            return false;
        }
        // Before the headset streams there is nothing to record, and a
        // recording started then would never see a packet.
        if (status != STATUS_CONNECTED) {
            log::info("ERROR: Device is not connected");
            notifyError("Device is not connected");
            return false;
        }

        const std::string cleaned = recording_file::cleanSessionName(sessionName);
        // The random hash keeps two recordings with the same session name apart.
        const std::string path =
            recording_file::getFilePath(directory, cleaned, recording_file::generateRandomHash());
        log::info("Generated file path: " + path);
        log::info("Creating directory");
        try {
            deviceManager->createDirectory(directory);
        } catch (const DirectoryError& error) {
            failure = failureFor(error.error, directory);
            throw;
        }
        log::info("Creating recording file");
        try {
            // The file is created separately from the streamer because this step reports an error
            // number that failureFor can turn into a useful text. The streamer then opens the
            // existing file in append mode and only tells whether it is open.
            recording_file::createRecordingFile(path);
        } catch (const recording_file::RecordingFileError& error) {
            failure = failureFor(error.error, directory);
            throw;
        }
        log::info("Creating CSV streamer");
        auto streamer = std::make_shared<CSVStreamer>(path, *record, CSVOpenMode::Append);
        if (!streamer->isOpen()) {
            throw std::runtime_error("Failed to open recording file");
        }
        // The streamer joins the list before the status says recording, so a stop finds it there
        // to flush and remove.
        record->addStreamer(streamer);
        log::info("CSV streamer created successfully");

        // The counter, the start time and the closed flag are reset before the status changes, so
        // that a thread which sees recording does not meet values from the previous one.
        if (const auto listener = record->getListener()) {
            listener->getProtocol()->resetCsvCounter();
        }
        record->resetRecordingStartTime();
        record->recordingClosed = false;
        record->setStatus(std::string(STATUS_RECORDING));
        log::info("Recording status set to 'recording'");
        log::info("=== startRecording: Recording setup complete ===");
        notifySuccess("Started recording");
        return true;
    } catch (const std::exception& error) {
        log::info(std::string("ERROR: Exception in startRecording: ") + error.what());
    } catch (...) {
        log::info("ERROR: Unknown exception in startRecording");
    }
    // Reached only through the handlers above.
    notifyError(failure);
    return false;
}

// Turns anything the inner function throws into a notice and false. When that function returns
// false it has already told the user, so no second notice follows.
bool DeviceApiImpl::stop_recording(const char* deviceIdText) {
    try {
        log::info("=== stopRecording: Beginning recording cleanup ===");
        return stopRecordingInternal(deviceIdText);
    } catch (const std::exception& error) {
        log::info(std::string("ERROR: Exception in stop_recording: ") + error.what());
    } catch (...) {
        log::info("ERROR: Unknown exception in stop_recording");
    }
    notifyError(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
    return false;
}

// Returns true only when the CSV flush succeeded and no rows were lost. Whatever the result, once
// the recording check has passed the CSV streamer is removed and the device can record again,
// unless its link failed.
bool DeviceApiImpl::stopRecordingInternal(const std::string& id) {
    log::debug("Looking up device in connections");
    Connection* record = getConnectionByDeviceId(id);
    if (record == nullptr) {
        notifyError(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
        return false;
    }
    log::debug("Found device in connections");
    log::info("Current connection status: " + record->getStatus());
    if (record->getStatus() != STATUS_RECORDING) {
        log::info("ERROR: Device is not currently recording");
        notifyError("Device is not currently recording");
        return false;
    }
    // The status changes before the pause and recordingClosed after it: in between, packets
    // already decoded can still reach the file.
    record->setStatus(std::string(STATUS_STOPPED));
    log::info("Status changed from recording to stopped");
    sleepMs(timing.recordingStopPauseMs);
    // The packets decoded while recording have had their time: what comes
    // later is in neither the file nor its loss summary, so the two agree
    // whatever order the streamers flush in.
    record->recordingClosed = true;
    log::info("Stopping recording");
    log::info("Handling streamers");

    // Stays true through failures of other streamers and turns false when the CSV flush or the
    // loop as a whole fails. It outranks `loss`, so with both the user gets the general text.
    bool stopped = true;
    // Said in place of the success when rows did not all reach the file.
    std::string loss;
    try {
        // The loop works on its own copy of the list, so the flushes and the pause do not hold the
        // list's lock.
        const StreamerList streamers = record->streamersSnapshot();
        log::info("Current number of streamers: " + std::to_string(streamers.size()));
        log::info("Starting to flush all streamers");
        for (const auto& streamer : streamers) {
            log::info("Flushing " + streamer->name);
            try {
                // Each flush has its own try, so one failing streamer does not keep the rest from
                // being flushed.
                streamer->flush();
                log::info("Successfully flushed " + streamer->name);
            } catch (const std::exception& error) {
                log::info(std::string("Error flushing streamer: ") + error.what());
                // Rows that did not reach the file make the stop a failure.
                stopped = stopped && streamer->name != CSV_STREAMER_NAME;
            }
            // The pause comes before the loss figures are read below, so they are taken after the
            // file has had time to settle.
            if (streamer->name == CSV_STREAMER_NAME) {
                log::info("Wait after streamer flush to ensure file operations complete");
                sleepMs(timing.csvFlushPauseMs);
            }
            // The cast gives null for the other streamers. A deleted file outranks the row count,
            // as then the whole recording is affected; otherwise 12 lost rows give the rows-lost
            // text followed by "12".
            if (auto* csv = dynamic_cast<CSVStreamer*>(streamer.get())) {
                if (csv->fileDeleted()) {
                    loss = RECORDING_STOPPED_FILE_LOST + csv->getFilePath();
                } else if (csv->getRowsLost() > 0) {
                    loss = RECORDING_STOPPED_ROWS_LOST + std::to_string(csv->getRowsLost());
                }
            }
        }
        log::info("All streamers have been flushed");
    } catch (const std::exception& error) {
        log::info(std::string("ERROR: Failed to handle streamers: ") + error.what());
        stopped = false;
    }
    // Never leave a CSV streamer behind to take the next session's rows.
    log::info("Removing CSV streamer");
    // Runs even after a failed flush, because the handlers above do not rethrow. The copied list
    // went out of scope with the try block, so it no longer keeps the CSV streamer alive and its
    // file open.
    removeStreamerByName(CSV_STREAMER_NAME, id);
    log::info("CSV streamer removed");

    // A link lost meanwhile made the attachment "failed": it must not look usable.
    if (record->setStatusUnless({STATUS_FAILED}, std::string(STATUS_CONNECTED))) {
        log::info("Recording status set to 'connected'");
    } else {
        log::info("The link was lost during the stop; the status stays 'failed'");
    }
    log::info("=== stopRecording: Recording cleanup complete ===");
    if (!stopped) {
        notifyError(UNEXPECTED_ERROR_PLEASE_TRY_AGAIN);
        return false;
    }
    if (!loss.empty()) {
        log::info("Recording stopped with rows lost");
        notifyError(loss);
        return false;
    }
    notifySuccess("Stopped recording");
    return true;
}

// Removes every streamer of that name; a device without a record is left alone.
void DeviceApiImpl::removeStreamerByName(const std::string& name, const std::string& id) {
    Connection* record = getConnectionByDeviceId(id);
    if (record == nullptr) {
        return;
    }
    std::size_t remaining = 0;
    // The count before is worked out from the two parts: 3 remaining and 1 removed give 4.
    // `removed` keeps the streamers alive until this function returns, after both lines are
    // logged.
    const StreamerList removed = record->removeStreamersNamed(name, &remaining);
    log::info("Current number of streamers before: " + std::to_string(remaining + removed.size()));
    log::info("Current number of streamers after: " + std::to_string(remaining));
    // A removed CSV streamer closes its file when released, outside the list's lock.
}

}  // namespace quenza
