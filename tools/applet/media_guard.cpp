#include "tools/applet/media_guard.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace tavrel::mediaguard {

namespace {

// State shared between install and every wrapper call, which may come from any thread; each access
// holds mutex. An empty folder means no file passes.
struct Guard {
    std::mutex mutex;
    std::string folder; // canonical, without a trailing slash
    std::function<void(const QString&)> refused;
};

// A function-local static, so the state exists on first use; a GStreamer call made before install
// finds an empty folder and is refused.
Guard& guard()
{
    static Guard instance;
    return instance;
}

// Refused texts are cut to their first 200 UTF-16 units before reporting; for example, a
// 5000-character pipeline description reaches the callback as 200.
constexpr int kShownLength = 200;

void refuse(const QString& what, GError** error)
{
    // The callback is copied out under the lock and called after the lock is released, so a
    // callback that itself calls install or allowed does not block on the non-recursive mutex.
    std::function<void(const QString&)> report;
    {
        std::lock_guard<std::mutex> lock(guard().mutex);
        report = guard().refused;
    }
    if (report)
        report(what.left(kShownLength));
    // The caller gets a GError with code 1 in the sandbox domain; g_set_error_literal does nothing
    // when the error pointer is null.
    g_set_error_literal(error, g_quark_from_static_string("tavrel-applet-sandbox"), 1,
                        "refused by the applet sandbox");
}

// GStreamer's own definition: the library is loaded privately with Qt's media plugin, so it is
// looked up in the library itself (whose callers are what brings us here).
template <typename Function>
Function real(const char* name)
{
    // RTLD_NOLOAD only finds a library already in the process and never loads it. When the library
    // is absent, the result is null and the wrappers treat the function as missing, so they refuse
    // the request.
    void* library = ::dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* function = library ? ::dlsym(library, name) : nullptr;
    if (library)
        ::dlclose(library);
    return reinterpret_cast<Function>(function);
}

} // namespace

void install(const QString& folder, std::function<void(const QString&)> refused)
{
    // realpath resolves links and .. so that the stored folder has the same form that allowed
    // compares against; a folder that does not exist yields null and is stored as empty, which
    // refuses every file.
    char* canonical = ::realpath(folder.toLocal8Bit().constData(), nullptr);
    std::lock_guard<std::mutex> lock(guard().mutex);
    guard().folder = canonical ? canonical : "";
    std::free(canonical);
    // A folder of / is stored as empty, which refuses every file.
    if (guard().folder == "/")
        guard().folder.clear();
    guard().refused = std::move(refused);
}

bool allowed(const char* uri)
{
    if (!uri)
        return false;
    // How Qt plays a qrc: resource: from a stream it reads itself.
    if (g_ascii_strncasecmp(uri, "appsrc://", 9) == 0)
        return true;
    if (g_ascii_strncasecmp(uri, "file:", 5) != 0)
        return false;
    // Decodes percent escapes into a local path; a URI it cannot convert returns null and is
    // refused.
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (!path)
        return false;
    // Canonicalising the file as well means links and .. segments are judged by where they lead; a
    // file that does not exist makes realpath fail, and the URI is refused.
    char* canonical = ::realpath(path, nullptr);
    g_free(path);
    if (!canonical)
        return false;
    const std::string file = canonical;
    std::free(canonical);
    std::lock_guard<std::mutex> lock(guard().mutex);
    const std::string& folder = guard().folder;
    // The file must be longer than the folder, start with it, and continue with '/'. With folder
    // /a/app, /a/app/x.mp3 passes, while /a/app itself and /a/apps/x.mp3 fail.
    return !folder.empty() && file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
           file[folder.size()] == '/';
}

} // namespace tavrel::mediaguard


// GStreamer's own declarations, as far as these calls need them.
extern "C" {
// Opaque declarations: the wrappers only pass these pointers through.
typedef struct _GstElement GstElement;
typedef struct _GstParseContext GstParseContext;
}

namespace tavrel::mediaguard {
namespace {

// The one description Qt's player parses for itself: a single pass-through element.
bool pipelineAllowed(const gchar* description)
{
    // An exact, case-sensitive match, so " identity" or "identity ! filesink" is refused, as is a
    // null description.
    return description && std::strcmp(description, "identity") == 0;
}

GstElement* refusePipeline(const gchar* description, GError** error)
{
    // A null description is reported as empty.
    refuse(QStringLiteral("media source gst-pipeline:") + QString::fromUtf8(description ? description : ""), error);
    return nullptr;
}

} // namespace
} // namespace tavrel::mediaguard

using tavrel::mediaguard::pipelineAllowed;
using tavrel::mediaguard::real;
using tavrel::mediaguard::refusePipeline;

#define TAV_EXPORTED extern "C" __attribute__((visibility("default")))

TAV_EXPORTED GstElement* gst_element_make_from_uri(int type, const gchar* uri, const gchar* name, GError** error)
{
    using Make = GstElement* (*)(int, const gchar*, const gchar*, GError**);
    // Looked up once, on the first call; a null result makes every later call refuse.
    static const Make make = real<Make>("gst_element_make_from_uri");
    // gst-pipeline: URIs are refused before the file policy is consulted. They are reported with
    // the unescaped description, so the text matches what the parse wrappers report.
    if (uri && g_ascii_strncasecmp(uri, "gst-pipeline:", 13) == 0) {
        // Qt hands it on as a URI too once its parse was refused: said as the parse said it.
        gchar* description = g_uri_unescape_string(uri + 13, nullptr);
        refusePipeline(description, error);
        g_free(description);
        return nullptr;
    }
    // A URI that fails the policy and a missing library function both end here, without reaching
    // GStreamer.
    if (!tavrel::mediaguard::allowed(uri) || !make) {
        tavrel::mediaguard::refuse(QStringLiteral("media source ") + QString::fromUtf8(uri ? uri : ""), error);
        return nullptr;
    }
    return make(type, uri, name, error);
}

TAV_EXPORTED GstElement* gst_parse_launch_full(const gchar* description, GstParseContext* context, int flags,
                                               GError** error)
{
    using Parse = GstElement* (*)(const gchar*, GstParseContext*, int, GError**);
    static const Parse parse = real<Parse>("gst_parse_launch_full");
    // Only the single allowed description reaches the real parser, and a missing parser refuses
    // that one too.
    return pipelineAllowed(description) && parse ? parse(description, context, flags, error)
                                                 : refusePipeline(description, error);
}

TAV_EXPORTED GstElement* gst_parse_launch(const gchar* description, GError** error)
{
    using Parse = GstElement* (*)(const gchar*, GError**);
    static const Parse parse = real<Parse>("gst_parse_launch");
    return pipelineAllowed(description) && parse ? parse(description, error) : refusePipeline(description, error);
}

TAV_EXPORTED GstElement* gst_parse_launchv_full(const gchar** argv, GstParseContext*, int, GError** error)
{
    // Argument vectors are refused whatever they hold, and only their first word is reported.
    return refusePipeline(argv && argv[0] ? argv[0] : "", error);
}

TAV_EXPORTED GstElement* gst_parse_launchv(const gchar** argv, GError** error)
{
    return refusePipeline(argv && argv[0] ? argv[0] : "", error);
}

TAV_EXPORTED GstElement* gst_parse_bin_from_description_full(const gchar* description, gboolean ghost,
                                                             GstParseContext* context, int flags, GError** error)
{
    using Parse = GstElement* (*)(const gchar*, gboolean, GstParseContext*, int, GError**);
    static const Parse parse = real<Parse>("gst_parse_bin_from_description_full");
    return pipelineAllowed(description) && parse ? parse(description, ghost, context, flags, error)
                                                 : refusePipeline(description, error);
}

TAV_EXPORTED GstElement* gst_parse_bin_from_description(const gchar* description, gboolean ghost, GError** error)
{
    using Parse = GstElement* (*)(const gchar*, gboolean, GError**);
    static const Parse parse = real<Parse>("gst_parse_bin_from_description");
    return pipelineAllowed(description) && parse ? parse(description, ghost, error)
                                                 : refusePipeline(description, error);
}
