/*
 * Offers the updater to the page as two commands. The check command stores each release it finds
 * in a table shared by both handlers and answers with a handle; the install command takes that
 * handle back, so the page cannot supply an address or a signature of its own. A fresh Updater
 * comes from the factory for each call, and the mutex covers just the table, not the network work.
 */
#include "src/updater/updater_plugin.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quenza::updater {
namespace {

// Updates the page was offered, by the handle it got. Command threads use
// it; `mutex` guards the table.
struct OfferedUpdates {
    // Entries are not erased, so a handle can be used again after a failed install.
    std::mutex mutex;
    std::map<std::uint64_t, Update> updates;
    std::uint64_t nextId = 1;
};

Updater makeUpdater(const UpdaterFactory& factory) {
    std::optional<Updater> updater = factory();
    if (!updater) throw std::runtime_error("The updater is not configured");
    return std::move(*updater);
}

}  // namespace

void registerUpdaterPlugin(const PluginRegistrar& registrar, UpdaterFactory factory) {
    // Each handler holds a share, so the table lives as long as either of them.
    auto offered = std::make_shared<OfferedUpdates>();
    registrar("plugin:updater|check", [factory, offered](const window::Invocation& call) {
        // Runs before the lock is taken, so a slow server does not hold up other commands.
        const std::optional<Update> update = makeUpdater(factory).check();
        if (!update) {
            call.respond.resolve(nullptr);
            return;
        }
        std::uint64_t rid = 0;
        {
            std::lock_guard lock(offered->mutex);
            rid = offered->nextId++;
            offered->updates[rid] = *update;
        }
        call.respond.resolve({{"rid", rid},
                              {"currentVersion", update->currentVersion},
                              {"version", update->version},
                              {"date", update->date.empty() ? nlohmann::json(nullptr) : nlohmann::json(update->date)},
                              {"body", update->body.empty() ? nlohmann::json(nullptr) : nlohmann::json(update->body)},
                              {"rawJson", update->rawJson}});
    });
    registrar("plugin:updater|download_and_install", [factory, offered](const window::Invocation& call) {
        const auto channel = window::Channel::fromArgument(call.args.value("onEvent", nlohmann::json()), call.window);
        if (!channel) throw std::invalid_argument("invalid argument \"onEvent\": expected a channel");
        const nlohmann::json& rid = call.args.value("rid", nlohmann::json());
        // A missing handle is null and a negative one is signed, so both are refused here.
        if (!rid.is_number_unsigned()) throw std::invalid_argument("invalid argument \"rid\": expected an update handle");
        Update update;
        {
            std::lock_guard lock(offered->mutex);
            const auto found = offered->updates.find(rid.get<std::uint64_t>());
            if (found == offered->updates.end()) throw std::invalid_argument("no update with this handle");
            // Copied so that the lock is free during the download.
            update = found->second;
        }
        // Capturing the channel by reference works because downloadAndInstall() returns only when
        // the install is over.
        makeUpdater(factory).downloadAndInstall(update, [&channel](const nlohmann::json& message) {
            channel->send(message);
        });
        call.respond.resolve(nullptr);
    });
}

}  // namespace quenza::updater
