/*
 * Connects the app's worker requests to the catalog, update, download and playback modules, and
 * turns each asynchronous result into a WorkerMessage on the results channel. Each request passes
 * settings from the stored AppConfig and a callback that holds its own copy of the results sender,
 * so replies reach the main loop without touching AppWorkers after the call returns. Download
 * commands are forwarded only once start_downloads has created the download worker.
 */
#include "main/app_workers.h"

#include <utility>

#include "catalog/catalog_fetch.h"
#include "graphics/console_mode.h"
#include "player/launcher.h"
#include "update/ota_client.h"

namespace qz {

AppWorkers::AppWorkers(Sender<WorkerMessage> results, AppConfig config)
    : results_(std::move(results)), config_(std::move(config)) {}

// A closed channel (the main loop is gone) is not an error: the send is dropped.
void AppWorkers::fetch_all_shelves() {
    qz::fetch_all_shelves(config_.catalog_base_url, [tx = results_](const std::string& key, ItemsResult result) {
        tx.send(CatalogLoaded{key, std::move(result)});
    });
}

void AppWorkers::fetch_detail(const std::string& slug) {
    qz::fetch_detail(slug, config_.catalog_base_url,
                     [tx = results_](DetailResult result) { tx.send(DetailLoaded{std::move(result)}); });
}

void AppWorkers::start_search(const std::string& query) {
    // The query is captured by value, so the finished message carries the exact query it answers.
    qz::start_search(query, config_.catalog_base_url, [tx = results_, query](ItemsResult result) {
        tx.send(SearchFinished{std::move(result), query});
    });
}

void AppWorkers::start_update_check() {
    qz::start_update_check({config_.update_manifest_url, config_.app_version},
                           [tx = results_](UpdateCheckResult result) { tx.send(UpdateChecked{std::move(result)}); });
}

bool AppWorkers::start_update_install(const OtaManifest& manifest) {
    UpdateInstallOptions options;
    options.download_url = manifest.download_url;
    options.sha256 = manifest.sha256;
    options.signature = manifest.signature;
    options.public_key = config_.update_public_key;
    options.version = manifest.version;
    options.current_version = config_.app_version;
    options.installs_here = config_.installs_updates;
    // A process exit during installation goes through exit_giving_back_console rather than a plain
    // exit.
    options.exit_process = [](int status) { exit_giving_back_console(status); };
    return qz::start_update_install(std::move(options),
                                    [tx = results_](UpdateState state) { tx.send(UpdateStatus{std::move(state)}); });
}

void AppWorkers::downloads(DownloadCommand command) {
    // Before start_downloads has run there is no worker, and the command is dropped.
    if (downloads_) downloads_->send(std::move(command));
}

void AppWorkers::start_downloads(DownloadWorkerOptions options) {
    options.on_changed = [tx = results_](DownloadsChanged changed) { tx.send(std::move(changed)); };
    options.on_progress = [tx = results_](DownloadProgress progress) { tx.send(std::move(progress)); };
    // Both callbacks are set before the worker is constructed, because the options are moved into
    // it. Calling this again destroys the previous worker and replaces it.
    downloads_ = std::make_unique<DownloadWorker>(std::move(options));
}

void AppWorkers::cancel_update_install() { qz::cancel_update_install(); }

PlaybackOutcome AppPlayer::play(Framebuffer& fb, const PlayRequest& request) {
    const LaunchOptions options{config_.catalog_base_url, config_.signed_stream_host, config_.signed_stream_marker};
    return start_playback(fb, request, options, production_backends());
}

}  // namespace qz
