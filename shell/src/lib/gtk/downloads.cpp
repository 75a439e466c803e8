/*
 * Cancels each download the web context starts, then weighs its address and the player's recent
 * input to decide whether the default browser gets the address instead. The context's OutsideLinks
 * record carries that input and the limits on hand-overs.
 */
#include "lib/gtk/downloads.h"

#include <optional>
#include <string>

#include "lib/core/containment.h"
#include "lib/core/navigation.h"
#include "lib/gtk/hand_over.h"
#include "lib/gtk/outside_links.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    OutsideLinks& links = *static_cast<OutsideLinks*>(data);
    // Cancelled before a destination is chosen: not a byte reaches the disk.
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, char*, gpointer) {
                         webkit_download_cancel(d);
                         return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    // A missing address is parsed as an empty string. The dereference below relies on
    // download_answer giving to_browser only when the address parsed.
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    if (download_answer(url, player_acted_recently(links)) == DownloadAnswer::to_browser) {
        open_externally(links, url->serialized);
    }
    probe_event(std::string("download-refused ") + (uri ? uri : ""));
}

}  // namespace

void attach_download_refusal(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &outside_links(context));
}

}  // namespace duvarel
