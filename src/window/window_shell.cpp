#include "window/window_shell.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "runtime/file_dialogs.h"
#include "runtime/paths.h"
#include "window/asset_response.h"
#include "window/bridge.h"
#include "window/gobject_ptr.h"
#include "window/main_thread.h"
#include "window/navigation_policy.h"
#include "window/system_text_size.h"

namespace quillon::window {

namespace {

// The save and open dialogs: GTK's native chooser (a portal where the desktop
// has one); the save dialog asks before it overwrites a file. Under
// automation the window tests give the answer through the environment
// instead.
class GtkFileDialogs : public runtime::FileDialogs {
public:
    GtkFileDialogs(GtkWindow* parent, bool automation) : m_parent(parent), m_automation(automation) {}

    std::optional<std::filesystem::path> choose_save_location(const std::string& suggested_name) override {
        if (auto answer = automation_answer(runtime::kAutomationSaveAnswerVariable)) return *answer;
        GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
            "Сохранить документ", m_parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Сохранить", "Отмена"));
        GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser.get());
        gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
        gtk_file_chooser_set_current_name(file_chooser, suggested_name.c_str());
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
        GCharPtr chosen(gtk_file_chooser_get_filename(file_chooser));
        if (!chosen) return std::nullopt;
        return std::filesystem::path(chosen.get());
    }

    std::optional<std::filesystem::path> choose_open_file(const std::string& title, const std::string& filter_name,
                                                          const std::string& pattern) override {
        if (auto answer = automation_answer(runtime::kAutomationOpenAnswerVariable)) return *answer;
        GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
            title.c_str(), m_parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Открыть", "Отмена"));
        GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser.get());
        // The chooser takes its own reference to the filter, which starts floating.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name.c_str());
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(file_chooser, filter);
        gtk_file_chooser_set_local_only(file_chooser, TRUE);
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
        GCharPtr chosen(gtk_file_chooser_get_filename(file_chooser));
        if (!chosen) return std::nullopt;
        return std::filesystem::path(chosen.get());
    }

    std::vector<std::filesystem::path> choose_open_files(const std::string& title, const std::string& filter_name,
                                                         const std::vector<std::string>& patterns) override {
        if (auto answer = automation_answer(runtime::kAutomationOpenAnswerVariable)) return automation_paths(*answer);
        GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
            title.c_str(), m_parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Открыть", "Отмена"));
        GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser.get());
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name.c_str());
        for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(file_chooser, filter);
        gtk_file_chooser_set_local_only(file_chooser, TRUE);
        gtk_file_chooser_set_select_multiple(file_chooser, TRUE);
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) != GTK_RESPONSE_ACCEPT) return {};
        std::vector<std::filesystem::path> chosen;
        GSList* names = gtk_file_chooser_get_filenames(file_chooser);
        for (GSList* at = names; at; at = at->next) {
            chosen.emplace_back(static_cast<const char*>(at->data));
            g_free(at->data);
        }
        g_slist_free(names);
        return chosen;
    }

private:
    // The automation answer of the dialog that picks several files: one path
    // per line of the variable.
    static std::vector<std::filesystem::path> automation_paths(const std::optional<std::filesystem::path>& answer) {
        std::vector<std::filesystem::path> paths;
        if (!answer) return paths;
        const std::string text = answer->string();
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) paths.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return paths;
    }

    // Under automation, the answer a test put in variable: a path, or none
    // (a cancel) for an empty value. Not set, or not under automation: the
    // real dialog runs.
    std::optional<std::optional<std::filesystem::path>> automation_answer(const char* variable) const {
        if (!m_automation) return std::nullopt;
        const char* answer = std::getenv(variable);
        if (!answer) return std::nullopt;
        if (*answer == '\0') return std::optional<std::filesystem::path>();
        return std::optional<std::filesystem::path>(std::filesystem::path(answer));
    }

    GtkWindow* m_parent;
    bool m_automation;
};

// One call from the page, between its message and its answer. Main thread
// only: the responder hands its answer over to the main thread first.
struct PendingCall {
    std::uint64_t call = 0;
    std::uint64_t document = 0;  // the page the call came from
    bool in_handler = true;      // the message's handler is still running
    std::optional<runtime::CommandAnswer> answered_in_handler;
};

class WindowShell;

// Events may be emitted from any thread; each is handed to the main thread,
// where the web view lives. Once the window is gone they are dropped.
class WindowEventSink : public runtime::EventSink, public std::enable_shared_from_this<WindowEventSink> {
public:
    // Main thread only.
    void attach(WindowShell* shell) { m_shell = shell; }
    void deliver(std::string event, std::string payload_json) override;
    // Main thread only.
    void deliver_answer(const PendingCall& call, const runtime::CommandAnswer& answer);

private:
    WindowShell* m_shell = nullptr;  // read and written on the main thread only
};

struct PendingEvent {
    std::string name;
    std::string payload_json;
};

// Events sent before the page's bridge is up are kept for it, up to a bound,
// so that a page that never comes up cannot make them pile up without end.
constexpr std::size_t kMaxQueuedEvents = 4096;

// Replies to one page message while its handler runs: the reply's value
// must be made in the context WebKit read the message into, which lives
// only as long as WebKit wants it to.
void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const runtime::CommandAnswer& answer) {
    if (answer.kind == runtime::CommandAnswer::Kind::Success) {
        // The page parses the JSON text itself, which keeps key order exact.
        GObjectPtr<JSCValue> text(jsc_value_new_string(jsc_value_get_context(message), answer.payload.c_str()));
        webkit_script_message_reply_return_value(reply, text.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.payload.c_str());
    }
}

// The empty text that tells the page its answer comes later.
void reply_later(WebKitScriptMessageReply* reply, JSCValue* message) {
    GObjectPtr<JSCValue> text(jsc_value_new_string(jsc_value_get_context(message), ""));
    webkit_script_message_reply_return_value(reply, text.get());
}

class WindowShell {
public:
    WindowShell(runtime::ShellConfig config, const EmbeddedAssets& assets, runtime::CommandDispatcher dispatcher)
        : m_config(std::move(config)),
          m_assets(assets),
          m_dispatcher(std::move(dispatcher)),
          m_token(make_launch_token()),
          m_events(std::make_shared<WindowEventSink>()),
          m_app(make_shell_core(m_config, m_events, [id = m_config.identifier] { return runtime::app_local_data_dir(id); })) {
        m_events->attach(this);
    }

    ~WindowShell() { m_events->attach(nullptr); }

    int run(const runtime::SetupStep& setup);

    // Main thread only. An answer goes only to the page its call came from:
    // a page loaded since has calls of its own under the same numbers.
    void deliver_answer(const PendingCall& call, const runtime::CommandAnswer& answer) {
        if (call.document != m_document || !m_view) return;
        auto script = answer_delivery_script(call.call, answer.kind == runtime::CommandAnswer::Kind::Success, answer.payload);
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Main thread only.
    void deliver_event(std::string event, std::string payload_json) {
        if (!m_bridge_ready) {
            if (m_queued.size() == kMaxQueuedEvents) m_queued.pop_front();
            m_queued.push_back({std::move(event), std::move(payload_json)});
            return;
        }
        auto script = event_delivery_script(event, payload_json);
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

private:
    std::string entry_uri() const {
        std::string origin = m_config.dev_server_origin ? *m_config.dev_server_origin : std::string(kAppOrigin);
        return origin + m_config.window.entry_path;
    }

    bool showing_own_page() const {
        const char* uri = webkit_web_view_get_uri(m_view);
        return uri && is_own_address(uri, m_config);
    }

    void build_web_view();
    void build_window();
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

    void mark_bridge_ready() {
        m_bridge_ready = true;
        std::deque<PendingEvent> queued;
        queued.swap(m_queued);
        for (auto& event : queued) deliver_event(std::move(event.name), std::move(event.payload_json));
    }

    static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
        static_cast<WindowShell*>(self)->handle_message(value, reply);
        return TRUE;
    }
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;  // no menu in release builds: it offers reload and inspection
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        // A new document is coming: its bridge announces itself when it is up.
        if (event == WEBKIT_LOAD_STARTED) {
            auto* shell = static_cast<WindowShell*>(self);
            shell->m_bridge_ready = false;
            ++shell->m_document;
        }
    }
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        // The page's process died (a crash, or memory exhausted): bring the
        // interface back instead of leaving the user a blank window. The
        // records and the model live in this process and are unaffected.
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
    }
    static void on_view_close(WebKitWebView*, gpointer self) {
        // The automation driver ends its session by closing the view.
        auto* shell = static_cast<WindowShell*>(self);
        if (shell->m_window) gtk_widget_destroy(shell->m_window);
    }
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<WindowShell*>(self)->m_view;
    }

    const runtime::ShellConfig m_config;
    const EmbeddedAssets& m_assets;
    runtime::CommandDispatcher m_dispatcher;
    const std::string m_token;
    std::shared_ptr<WindowEventSink> m_events;
    runtime::AppHandle m_app;

    // GTK objects and page state: main thread only. The window owns the view.
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content;
    bool m_bridge_ready = false;
    std::uint64_t m_document = 0;  // counts the documents the view has started to load
    std::deque<PendingEvent> m_queued;
};

void WindowEventSink::deliver(std::string event, std::string payload_json) {
    on_main_thread([sink = shared_from_this(), event = std::move(event), payload = std::move(payload_json)]() mutable {
        if (sink->m_shell) sink->m_shell->deliver_event(std::move(event), std::move(payload));
    });
}

void WindowEventSink::deliver_answer(const PendingCall& call, const runtime::CommandAnswer& answer) {
    if (m_shell) m_shell->deliver_answer(call, answer);
}

void WindowShell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<WindowShell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_embedded_address(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    AssetResponse answer = serve_asset(shell->m_assets, webkit_uri_scheme_request_get_path(request));

    auto* body = new std::string(std::move(answer.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    // The header map replaces the content type set above, so it carries it too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void WindowShell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Only our own page may call commands: the main frame must show it, and
    // the message must carry the token that only the injected bridge holds.
    if (!showing_own_page()) {
        reply_now(reply, value, {runtime::CommandAnswer::Kind::Error, "message refused: the window does not show the application"});
        return;
    }
    GCharPtr json(jsc_value_to_json(value, 0));
    auto message = parse_bridge_message(json ? json.get() : "", m_token);
    if (!message) {
        reply_now(reply, value, {runtime::CommandAnswer::Kind::Error, message.error()});
        return;
    }
    if (message->command == kBridgeReadyMessage) {
        reply_now(reply, value, {runtime::CommandAnswer::Kind::Success, "null"});
        mark_bridge_ready();
        return;
    }
    if (message->call == 0) {
        reply_now(reply, value, {runtime::CommandAnswer::Kind::Error, "malformed message for command " + message->command +
                                                                 ": no call number"});
        return;
    }

    auto pending = std::make_shared<PendingCall>();
    pending->call = message->call;
    pending->document = m_document;
    runtime::CommandRequest request{std::move(message->command), std::move(message->args),
                           runtime::Responder([pending, sink = std::weak_ptr<WindowEventSink>(m_events)](runtime::CommandAnswer answer) {
                               on_main_thread([pending, sink, answer = std::move(answer)]() mutable {
                                   if (pending->in_handler) {
                                       pending->answered_in_handler = std::move(answer);
                                   } else if (auto events = sink.lock()) {
                                       events->deliver_answer(*pending, answer);
                                   }
                               });
                           })};
    bool handled = false;
    try {
        handled = m_dispatcher(request, m_app);
    } catch (const std::exception& e) {
        request.responder.fail(e.what());
    }
    if (!handled && !pending->answered_in_handler) request.responder.fail(runtime::unknown_command_error(request.command));
    pending->in_handler = false;
    if (pending->answered_in_handler) {
        reply_now(reply, value, *pending->answered_in_handler);
        pending->answered_in_handler.reset();
    } else {
        reply_later(reply, value);
    }
}

gboolean WindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
    auto* shell = static_cast<WindowShell*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window; links leave through open_url / open_external_url.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Frames and pages of other origins, data: and about:srcdoc documents
    // would reach the command channel too: only our own pages load.
    if (uri && is_own_address(uri, shell->m_config)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WindowShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<WindowShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->m_config.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell->m_config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

void WindowShell::build_web_view() {
    // An ephemeral context: the page keeps nothing on disk; the records the
    // user keeps go through the commands.
    m_context.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(m_context.get(), std::string(kAppScheme).c_str(), on_app_request, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(m_context.get()),
                                                          std::string(kAppScheme).c_str());
    if (m_config.automation) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect(m_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    m_content.reset(webkit_user_content_manager_new());
    std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), handler.c_str(), nullptr);
    g_signal_connect(m_content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), this);
    std::string script = bridge_script(m_token);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), user_script);
    webkit_user_script_unref(user_script);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    g_object_set(settings.get(), "enable-developer-extras", m_config.developer_tools ? TRUE : FALSE,
                 "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE, "enable-back-forward-navigation-gestures", FALSE,
                 nullptr);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager",
                                          m_content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                          m_config.automation ? TRUE : FALSE, nullptr));
    follow_system_text_size(m_view);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    if (!m_config.developer_tools) g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
}

void WindowShell::build_window() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), m_config.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(m_window), m_config.window.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_config.window.width, m_config.window.height);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<WindowShell*>(self);
                         shell->m_window = nullptr;
                         shell->m_view = nullptr;
                         shell->m_events->attach(nullptr);
                         gtk_main_quit();
                     }),
                     this);
}

int WindowShell::run(const runtime::SetupStep& setup) {
    build_web_view();
    build_window();
    gtk_widget_show_all(m_window);
    m_app.manage<runtime::FileDialogs>(std::make_shared<GtkFileDialogs>(GTK_WINDOW(m_window), m_config.automation));

    // Set-up runs before the page is loaded, so no request can arrive first.
    if (auto ready = setup(m_app); !ready) {
        std::fprintf(stderr, "%s: start-up failed: %s\n", m_config.product_name.c_str(), ready.error().c_str());
        return 1;
    }
    webkit_web_view_load_uri(m_view, entry_uri().c_str());
    gtk_main();
    return 0;
}

}  // namespace

int run_window_shell(runtime::ShellConfig config, const EmbeddedAssets& assets, runtime::CommandDispatcher dispatcher, runtime::SetupStep setup) {
    // An inspector server in the environment would list even a release page
    // as inspectable; the automation driver needs it, so it stays only then.
    if (!config.automation && !config.developer_tools) {
        unsetenv("WEBKIT_INSPECTOR_SERVER");
        unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // The program's name as the desktop knows it: the window's class and
    // the icon are both the identifier, as its desktop entry and its icons
    // in the hicolor theme are named.
    g_set_prgname(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "%s: cannot open a display; start it inside a graphical session (DISPLAY is %s)\n",
                     config.product_name.c_str(), display && *display ? display : "not set");
        return 1;
    }
    gtk_window_set_default_icon_name(config.identifier.c_str());
    WindowShell shell(std::move(config), assets, std::move(dispatcher));
    return shell.run(setup);
}

}  // namespace quillon::window
