/*
 * Shows file dialogs through the desktop portal on the session bus and, when no portal answers,
 * through a dialog program run on a thread of its own. Public calls only give a request an id and
 * post work to one portal thread, whose GLib loop handles the bus and the `pending` table. A
 * request stays in that table until `finish` removes it, so a reply, a signal, a cancel and a
 * program's answer can race and only the first counts. Answers run on the portal thread, except
 * when the owner is already closed as `show` is called. `pending` and `close_on_reply` have no
 * lock because no other thread touches them while the loop runs.
 */
#include "veska/linux_backend/file_chooser_portal.hpp"

#include "portal_bus.hpp"
#include "veska/linux_backend/file_chooser_program.hpp"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <mutex>
#include <system_error>
#include <thread>

namespace veska::linux_backend {

namespace {

using detail::k_portal_name;
using detail::k_portal_path;
constexpr const char* k_file_chooser = "org.freedesktop.portal.FileChooser";
constexpr const char* k_request = "org.freedesktop.portal.Request";

quirn::Error cancelled() { return quirn::Error("dialog cancelled"); }

/// ":1.42" → "1_42", as the portal names request objects after the caller.
std::string request_sender_part(const char* unique_name) {
  // A null name becomes an empty string, since constructing a std::string from null is undefined.
  std::string s = unique_name != nullptr ? unique_name : "";
  if (!s.empty() && s.front() == ':') s.erase(0, 1);
  for (char& c : s) {
    if (c == '.') c = '_';
  }
  return s;
}

}  // namespace

// Turns each ASCII letter into a two-letter bracket set, so "*.png" becomes "*.[pP][nN][gG]". The
// portal filters and the dialog program filters both rely on it.
std::string case_blind_glob(std::string_view pattern) {
  std::string out;
  // A letter grows to four characters, as in "[pP]", so this reserve covers the longest result.
  out.reserve(pattern.size() * 4);
  for (const char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Digits, wildcards, dots and the bytes of UTF-8 characters pass through unchanged.
    if (!lower && !upper) {
      out += c;
      continue;
    }
    out += '[';
    // ASCII cases lie 32 apart: 'P' is 80 and 'p' is 112. The lower case goes first whichever case
    // came in.
    out += lower ? c : static_cast<char>(c + 32);
    out += lower ? static_cast<char>(c - 32) : c;
    out += ']';
  }
  return out;
}

std::string DialogOwner::x11_parent(std::uint32_t xid) {
  // The longest result is "x11:ffffffff", 12 characters and the terminator, so it is not cut off.
  // The id is written in hex without "0x": 44040199 gives "x11:2a00007".
  char buf[24];
  std::snprintf(buf, sizeof buf, "x11:%x", xid);
  return buf;
}

/// Everything the portal thread owns; other threads only post work to it.
struct FileChooserPortal::Thread {
  // One dialog from `show` until its answer. It moves from call in flight, to call returned, or to
  // a dialog program; `close` reads the last three fields to tell which.
  struct Pending {
    FileDialogRequest request;
    std::shared_ptr<DialogOwner> owner;
    std::function<void(FileDialogAnswer)> on_answer;
    // Polled on the portal thread by the 100 ms check; an empty function means the dialog is not
    // watched.
    std::function<bool()> abandoned;
    // First the path worked out from the token, later the one the portal replied with if that
    // differs.
    std::string handle_path;
    // Zero means that nothing listens for a Response.
    guint subscription = 0;
    // Once true, `handle_path` names an object that exists, so a close can be sent at once.
    bool call_returned = false;
    /// Set while the dialog program shows the dialog: stops it.
    std::shared_ptr<std::atomic<bool>> program_stop;
  };
  /// A dialog program's thread.
  struct ProgramRun {
    // The same flag as `Pending::program_stop`. It is shared so that the program can still be
    // stopped after the request has left `pending`.
    std::shared_ptr<std::atomic<bool>> stop;
    // Set as the thread's last step, which tells `without_portal` that joining it will not block.
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Cancelled only by the destructor, so a call that fails as cancelled means shutdown.
  GCancellable* cancellable = nullptr;
  std::thread thread;
  // Atomic because `show` may draw ids on several threads; ids are not reused, so a late close
  // cannot hit a newer dialog.
  std::atomic<std::uint64_t> next_id{1};
  // Portal thread only:
  GDBusConnection* bus = nullptr;
  // Kept after a failed connection, so later dialogs go straight to the dialog program without
  // trying the bus again.
  std::optional<std::string> bus_error;
  std::map<std::uint64_t, Pending> pending;
  // Requests cancelled before the portal answered the call: their request
  // object may not exist yet, so they are closed once the answer names it.
  std::set<std::uint64_t> close_on_reply;
  // Numbers the request tokens, which gives each dialog on this connection its own object path.
  std::uint64_t tokens = 0;
  // The 100 ms check of abandoned dialogs, while any may be abandoned.
  GSource* abandon_check = nullptr;
  std::optional<std::string> program_search_path;
  // Started on the portal thread, ended by the destructor.
  std::mutex runs_lock;
  std::vector<ProgramRun> runs;

  explicit Thread(std::optional<std::string> search_path) : program_search_path(std::move(search_path)) {
    // The context exists before the thread does, so work posted before the loop runs simply waits
    // in it.
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    cancellable = g_cancellable_new();
    thread = std::thread([this] {
      pthread_setname_np(pthread_self(), "veska-portal");
      // GDBus delivers signals and call replies to the context that is the thread default when
      // they are set up. Without this push they would go to the global context instead of this
      // loop.
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      if (abandon_check != nullptr) {
        g_source_destroy(abandon_check);
        g_source_unref(abandon_check);
        abandon_check = nullptr;
      }
      // Requests still open at shutdown are dropped without an answer; their callbacks are
      // destroyed, not called.
      for (auto& [id, p] : pending) {
        if (p.subscription != 0 && bus != nullptr) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
      }
      pending.clear();
      if (bus != nullptr) {
        // The connection is private to this object, so closing it disturbs no other user of the
        // session bus in the process.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
      }
      g_main_context_pop_thread_default(context);
    });
  }

  ~Thread() {
    g_cancellable_cancel(cancellable);
    // Quitting is posted rather than called directly: a quit that came before g_main_loop_run
    // would be lost and the join below would wait forever.
    post([this] { g_main_loop_quit(loop); });
    thread.join();
    // No program starts any more; the open ones close unanswered, as the
    // portal's pending requests do, and their answers posted meanwhile go
    // with the context.
    std::vector<ProgramRun> open;
    {
      std::lock_guard guard(runs_lock);
      open = std::move(runs);
    }
    // Every flag is set before the first join, so the programs end side by side. Three that ignore
    // SIGTERM take about 600 ms together (100 ms poll, 500 ms grace) instead of three times that.
    for (ProgramRun& run : open) run.stop->store(true);
    // These threads may still call `post`, so the context must not be released before they are
    // joined.
    for (ProgramRun& run : open) run.thread.join();
    // Work posted after the loop ended is dropped with the context.
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    g_object_unref(cancellable);
  }

  // Runs `fn` on the portal thread. A call from another thread is queued; a call made on the
  // portal thread while it runs the loop is executed at once, before `post` returns, so callers
  // there must expect `pending` to change under them.
  void post(std::function<void()> fn) {
    // The C callback carries one pointer, so the function lives on the heap. The destroy notify
    // frees it whether it ran or was dropped with the context.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Connects on first use and blocks the portal thread while doing so. A null result means
  // `bus_error` is set, which `start` relies on when it dereferences it.
  GDBusConnection* connection() {
    if (bus != nullptr || bus_error) return bus;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      // A message bus connection is given a unique name by the bus, and `start` needs that name
      // for the request path.
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (bus == nullptr) {
      bus_error = error != nullptr ? error->message : "no session bus";
      if (error != nullptr) g_error_free(error);
    } else {
      // With exit-on-close set, GLib would end the whole process when the bus goes away.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
  }

  /// Delivers the answer once and forgets the request.
  void finish(std::uint64_t id, FileDialogAnswer answer) {
    // An unknown id was answered or closed before, so a Response that arrives after a cancel ends
    // here.
    auto it = pending.find(id);
    if (it == pending.end()) return;
    // The entry is moved out and erased before the callback runs, because the callback may close
    // or show other dialogs and so change the map.
    Pending p = std::move(it->second);
    pending.erase(it);
    if (p.subscription != 0 && bus != nullptr) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
    if (p.on_answer) p.on_answer(std::move(answer));
  }

  /// Starts the abandoned-dialog check unless it runs already.
  void watch_abandoned() {
    // One timer serves all dialogs; a non-null pointer means it is running.
    if (abandon_check != nullptr) return;
    abandon_check = g_timeout_source_new(100);
    g_source_set_callback(
        abandon_check,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Thread*>(data);
          // Ids are gathered first, since `close` erases from `pending` and would break the loop
          // over it.
          std::vector<std::uint64_t> gone;
          bool watched = false;
          for (const auto& [id, p] : self->pending) {
            if (!p.abandoned) continue;
            if (p.abandoned()) {
              gone.push_back(id);
            } else {
              watched = true;
            }
          }
          // An abandoned dialog has nobody waiting, so it closes without an answer.
          for (std::uint64_t id : gone) self->close(id, false);
          if (watched) return G_SOURCE_CONTINUE;
          // This gives up our own reference, and returning G_SOURCE_REMOVE detaches the source
          // from the context. The null pointer lets the next watched dialog start a new timer.
          g_source_unref(self->abandon_check);
          self->abandon_check = nullptr;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(abandon_check, context);
  }

  /// Closes the portal's request (its dialog goes away) and answers, or not.
  void close(std::uint64_t id, bool answer) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    // How the dialog goes away depends on its stage: a program is told to stop, a known portal
    // request gets Close, and a call still in flight is marked to be closed when its reply comes.
    // The request leaves `pending` right away in each case.
    if (it->second.program_stop) {
      it->second.program_stop->store(true);
    } else if (it->second.call_returned) {
      send_close(it->second.handle_path);
    } else if (it->second.subscription != 0) {
      close_on_reply.insert(id);
    }
    // Clearing the callback makes `finish` do its cleanup without delivering the error.
    if (!answer) it->second.on_answer = nullptr;
    finish(id, std::unexpected(cancelled()));
  }

  void send_close(const std::string& path) {
    if (bus == nullptr || path.empty()) return;
    // No callback is given, so a failure is ignored, for example when the request object has
    // already gone.
    g_dbus_connection_call(bus, k_portal_name, path.c_str(), k_request, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data);

  void subscribe(std::uint64_t id, const std::string& path) {
    // The id must be in `pending`. An earlier subscription is replaced, so one dialog listens on
    // one path at a time.
    Pending& p = pending.at(id);
    if (p.subscription != 0) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
    p.handle_path = path;
    // Belongs to the subscription, whose destroy notify frees it. It carries the id instead of a
    // pointer to the entry, because the entry may be erased while a signal is on its way.
    auto* key = new std::pair<Thread*, std::uint64_t>(this, id);
    // No match rule is registered with the bus, so this hears only signals addressed to this
    // connection, which the bus delivers without one.
    p.subscription = g_dbus_connection_signal_subscribe(
        bus, k_portal_name, k_request, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
        &Thread::on_response, key, [](gpointer d) { delete static_cast<std::pair<Thread*, std::uint64_t>*>(d); });
  }

  /// No portal answered: the dialog program shows the dialog, or the
  /// request answers `message` when none is installed.
  void without_portal(std::uint64_t id, std::string message) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    Pending& p = it->second;
    // `close_owner` sets the flag before its posted close runs, so this check stops a program from
    // opening for an owner that has just closed.
    if (p.owner && p.owner->is_closed()) return finish(id, std::unexpected(cancelled()));
    const char* environment_path = std::getenv("PATH");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // The path given at construction wins over PATH, and the fixed list serves only when PATH is
    // not set.
    const std::string search = program_search_path ? *program_search_path
                               : environment_path != nullptr ? std::string(environment_path)
                                                              : std::string("/usr/local/bin:/usr/bin:/bin");
    std::optional<ChooserProgram> program = find_chooser_program(search, desktop != nullptr ? desktop : "");
    if (!program) return finish(id, std::unexpected(quirn::Error(std::move(message))));
    // From here the program answers, so a late portal Response must not finish the request. Zero
    // keeps `finish` from unsubscribing a second time.
    if (p.subscription != 0 && bus != nullptr) g_dbus_connection_signal_unsubscribe(bus, p.subscription);
    p.subscription = 0;
    p.program_stop = std::make_shared<std::atomic<bool>>(false);
    ProgramRun run{p.program_stop, std::make_shared<std::atomic<bool>>(false), {}};
    try {
      // A program that ends at once does no harm here: its answer is posted to this same thread
      // and waits until this function has returned to the loop, so `p` stays valid.
      run.thread = start_program(id, std::move(*program), p, run);
    } catch (const std::system_error& error) {
      p.program_stop.reset();
      return finish(id, std::unexpected(quirn::Error(message + "; no thread for the dialog program: " + error.what())));
    }
    std::lock_guard guard(runs_lock);
    // Threads whose dialog has ended are joined as new ones start.
    std::erase_if(runs, [](ProgramRun& old) {
      // `done` is the thread's last act, so this join returns almost at once and does not hold up
      // the portal thread.
      if (!old.done->load()) return false;
      old.thread.join();
      return true;
    });
    runs.push_back(std::move(run));
  }

  /// The thread that shows request `id`'s dialog with `program`.
  std::thread start_program(std::uint64_t id, ChooserProgram program, const Pending& p, const ProgramRun& run) {
    // The thread gets copies of the request, program and parent, because the entry in `pending`
    // may be erased while the dialog is open. Only `this` is shared, and the destructor joins the
    // thread before it goes away.
    return std::thread([this, id, program = std::move(program), request = p.request,
                        parent = p.owner ? p.owner->parent_window() : std::string(), stop = run.stop,
                        done = run.done] {
      pthread_setname_np(pthread_self(), "veska-chooser");
      // Whatever fails here answers the dialog; nothing leaves the thread.
      try {
        // Stays empty when the program was stopped; then there is nothing to deliver.
        std::optional<FileDialogAnswer> answer;
        try {
          answer = run_chooser_program(program, request, parent, *stop, k_chooser_time_limit);
        } catch (const std::exception& error) {
          answer = FileDialogAnswer(
              std::unexpected(quirn::Error(std::string("the file chooser program failed: ") + error.what())));
        }
        // After a stop the request has already left `pending` or the portal is shutting down, so
        // an answer would find no taker.
        if (answer && !stop->load()) {
          post([this, id, answer = std::move(*answer)]() mutable { finish(id, std::move(answer)); });
        }
      } catch (...) {
        // Only the answer's hand-over can fail here: the dialog then stays unanswered.
      }
      // Must stay last, since whoever sees it true joins this thread and expects no wait.
      done->store(true);
    });
  }

  void start(std::uint64_t id) {
    Pending& p = pending.at(id);
    // The owner may have closed between `show` and this posted work.
    if (p.owner && p.owner->is_closed()) return finish(id, std::unexpected(cancelled()));
    GDBusConnection* c = connection();
    if (c == nullptr) return without_portal(id, "file chooser portal is not available: " + *bus_error);
    // Listen on the request object before asking, so a quick answer is not missed.
    const std::string token = "veska" + std::to_string(++tokens);
    // For the unique name ":1.42" and the first token this gives
    // "/org/freedesktop/portal/desktop/request/1_42/veska1". The same token goes out as
    // "handle_token" below, so the portal creates its request object where we already listen.
    subscribe(id, std::string("/org/freedesktop/portal/desktop/request/") +
                      request_sender_part(g_dbus_connection_get_unique_name(c)) + "/" + token);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (p.request.accept_label) {
      g_variant_builder_add(&options, "{sv}", "accept_label", g_variant_new_string(p.request.accept_label->c_str()));
    }
    const bool open = p.request.kind == FileDialogRequest::Kind::Open;
    // "multiple", "directory" and the filters belong to opening; a save dialog takes a suggested
    // name instead.
    if (open) {
      g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(p.request.multiple));
      g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(p.request.directories));
      if (!p.request.filters.empty()) {
        // a(sa(us)): each row's name and its patterns, 0 marking a glob
        // pattern; globs match without regard to ASCII case, as Windows does.
        const auto row = [](const quirn::PathFilter& filter) {
          GVariantBuilder patterns;
          g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
          for (const std::string& pattern : filter.patterns) {
            g_variant_builder_add(&patterns, "(us)", 0U, case_blind_glob(pattern).c_str());
          }
          // g_variant_new ends the pattern builder and takes over its contents, so the builder
          // needs no clearing. The floating result is taken over by the container it is added to.
          return g_variant_new("(sa(us))", filter.name.c_str(), &patterns);
        };
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        for (const quirn::PathFilter& filter : p.request.filters) g_variant_builder_add_value(&filters, row(filter));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
        // The first row is the one chosen first.
        g_variant_builder_add(&options, "{sv}", "current_filter", row(p.request.filters.front()));
      }
    } else if (p.request.current_name) {
      g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(p.request.current_name->c_str()));
    }
    if (p.request.current_folder) {
      // Sent as bytes because a Linux folder name need not be valid UTF-8, which a D-Bus string
      // must be.
      g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(p.request.current_folder->c_str()));
    }
    const std::string parent = p.owner ? p.owner->parent_window() : std::string();
    // Separate from the pair made in `subscribe`: this one is freed by the call's reply handler.
    auto* key = new std::pair<Thread*, std::uint64_t>(this, id);
    // The reply only names the request object; the user's choice comes later as a Response signal.
    // The call's default timeout therefore does not limit how long the dialog may stay open.
    g_dbus_connection_call(
        c, k_portal_name, k_portal_path, k_file_chooser, open ? "OpenFile" : "SaveFile",
        g_variant_new("(ssa{sv})", parent.c_str(), p.request.title.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<Thread*, std::uint64_t>> k(static_cast<std::pair<Thread*, std::uint64_t>*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          Thread* self = k->first;
          // Erased before the result is looked at, so the mark does not linger when the call
          // failed.
          const bool close_now = self->close_on_reply.erase(k->second) > 0;
          if (reply == nullptr) {
            const bool shutting_down = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            std::string message = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            // At shutdown no program may be started. Otherwise a failed call means no usable
            // portal; if the request was closed meanwhile, `without_portal` finds no entry and
            // does nothing.
            if (!shutting_down) self->without_portal(k->second, "file chooser portal is not available: " + message);
            return;
          }
          const gchar* path = nullptr;
          // `path` points into `reply`, which must stay referenced until the last use below.
          g_variant_get(reply, "(&o)", &path);
          // The entry can be gone without a close mark when the Response came before this reply;
          // then neither branch applies.
          auto it = self->pending.find(k->second);
          if (close_now && path != nullptr) {
            self->send_close(path);
          } else if (it != self->pending.end()) {
            it->second.call_returned = true;
            // An older portal may answer another request path than the one asked for.
            if (path != nullptr && it->second.handle_path != path) self->subscribe(k->second, path);
          }
          g_variant_unref(reply);
        },
        key);
  }
};

void FileChooserPortal::Thread::on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                            GVariant* parameters, gpointer data) {
  // The pair belongs to the subscription that `finish` drops, so both values are read out before
  // that.
  auto* key = static_cast<std::pair<Thread*, std::uint64_t>*>(data);
  Thread* self = key->first;
  const std::uint64_t id = key->second;
  // g_variant_get needs the exact type, so a signal of another shape is turned into an error
  // first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    return self->finish(id, std::unexpected(quirn::Error("the file chooser portal answered in an unknown form")));
  }
  guint32 response = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  // An empty optional means the user chose nothing, and it stands unchanged for response 1.
  // Response 0 replaces it with the paths, and other codes with an error.
  FileDialogAnswer answer = std::optional<std::vector<std::filesystem::path>>();
  if (response == 0) {
    std::vector<std::filesystem::path> paths;
    const gchar** uris = nullptr;
    // This format allocates only the array; the strings belong to `results`, so g_free is enough
    // and `results` is released after the loop.
    if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris != nullptr) {
      for (const gchar** u = uris; *u != nullptr; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (file == nullptr) {
          answer = std::unexpected(quirn::Error("the file chooser answered a location that is not a local file"));
          break;
        }
        paths.emplace_back(file);
        g_free(file);
      }
      g_free(uris);
    }
    // Keeps the error set in the loop instead of replacing it with the paths read before it.
    if (answer) answer = std::optional(std::move(paths));
  } else if (response != 1) {
    answer = std::unexpected(quirn::Error("the file chooser failed (portal response " + std::to_string(response) + ")"));
  }
  g_variant_unref(results);
  self->finish(id, std::move(answer));
}

// What a Handle needs to cancel its dialog even if the portal may be gone. `thread` may be used
// only while `lock` is held and `alive` has not expired.
struct FileChooserPortal::Handle::State {
  std::weak_ptr<bool> alive;
  FileChooserPortal::Thread* thread = nullptr;
  std::uint64_t id = 0;
  // Shared with the portal so that the mutex outlives it for handles that are destroyed later.
  std::shared_ptr<std::mutex> lock;
};

FileChooserPortal::FileChooserPortal(std::optional<std::string> program_search_path)
    : m_thread(std::make_unique<Thread>(std::move(program_search_path))) {}

FileChooserPortal::~FileChooserPortal() {
  {
    // Under the lock a handle either posts its close before this point or sees `alive` expired; it
    // cannot reach a thread object that is being destroyed.
    std::lock_guard guard(*m_lock);
    m_alive.reset();
  }
  // Runs with the lock released: dropping pending callbacks on the portal thread may destroy
  // handles, which take the same lock while we wait to join.
  m_thread.reset();
}

FileChooserPortal::Handle::~Handle() {
  // A moved-from handle has no state. Otherwise dropping the handle closes the dialog without an
  // answer, and does nothing if it was answered already.
  if (!m_state) return;
  std::lock_guard guard(*m_state->lock);
  if (m_state->alive.expired()) return;
  Thread* thread = m_state->thread;
  const std::uint64_t id = m_state->id;
  thread->post([thread, id] { thread->close(id, false); });
}

FileChooserPortal::Handle FileChooserPortal::show(FileDialogRequest request, std::shared_ptr<DialogOwner> owner,
                                                  std::function<void(FileDialogAnswer)> on_answer,
                                                  std::function<bool()> abandoned) {
  auto state = std::make_shared<Handle::State>();
  state->lock = m_lock;
  // Here the callback runs on the caller's thread before `show` returns. The handle's `alive`
  // stays unset, so destroying it has no effect.
  if (owner && owner->is_closed()) {
    on_answer(std::unexpected(quirn::Error("dialog owner has closed")));
    return Handle(std::move(state));
  }
  state->alive = m_alive;
  state->thread = m_thread.get();
  state->id = m_thread->next_id++;
  Thread* thread = m_thread.get();
  thread->post([thread, id = state->id, request = std::move(request), owner = std::move(owner),
                on_answer = std::move(on_answer), abandoned = std::move(abandoned)]() mutable {
    // Read now because `abandoned` is moved into the entry on the next lines.
    const bool watch = static_cast<bool>(abandoned);
    thread->pending[id] = Thread::Pending{std::move(request), std::move(owner), std::move(on_answer),
                                          std::move(abandoned), {}, 0, false, nullptr};
    thread->start(id);
    // `start` may have finished the request already, for instance when neither a portal nor a
    // program was found.
    if (watch && thread->pending.contains(id)) thread->watch_abandoned();
  });
  return Handle(std::move(state));
}

void FileChooserPortal::close_owner(const std::shared_ptr<DialogOwner>& owner) {
  if (!owner) return;
  // Set before posting, so dialogs that are queued but not yet started see it too and do not open.
  owner->m_closed.store(true);
  Thread* thread = m_thread.get();
  thread->post([thread, owner] {
    // Collected first because `close` erases entries and runs callbacks, which may change the map.
    // Unlike a dropped handle, these requests are answered with the cancelled error.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, p] : thread->pending) {
      if (p.owner == owner) ids.push_back(id);
    }
    for (std::uint64_t id : ids) thread->close(id, true);
  });
}

}  // namespace veska::linux_backend
