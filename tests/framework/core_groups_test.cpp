// The framework's own command groups against a real window and web view
// (under Xvfb): window and web-view queries, monitors, images and resources,
// menus popped up and clicked through GTK, tray icons seen by a stand-in
// StatusNotifierWatcher on a private session bus, and the default window
// icon. Every call goes through the page's internal calling interface from
// a window labelled "main".

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "framework/menu.hpp"
#include "framework/tray.hpp"
#include "support/session_bus.hpp"
#include "support/test_process.hpp"
#include "webview_fixture.hpp"

namespace qv::framework {
namespace {

// Calls the framework's commands from scripts in a real page and checks the answers against the
// toolkit, the session bus or the process itself. A fixture test hands run() a body that opens a
// window, waits for its page and sends scripts through js(); work on GTK widgets is passed to
// on_main(), because it belongs on the main thread. Scripts leave resource ids and received events
// on the page's `window` object, so a later script in the same test can pick them up. Events and
// layout changes arrive after the call that caused them, so they are polled with wait_until() or
// eventually(). The free functions build pictures, read menu bars and use up file descriptors for
// the tests below them.
class CoreGroupsTest : public WebViewTest {
 protected:
  // Runs `fn` on the main thread and waits for its result.
  template <class Fn>
  static auto on_main(const AppHandle& app, Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    // The promise is shared between this call and the closure. The waiting thread may return from
    // get() while set_value() is still finishing on the main thread, and the closure's reference
    // keeps the promise alive until then. It also keeps the closure copyable, which a captured
    // std::promise would not.
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    app.run_on_main_thread([fn = std::move(fn), promise]() mutable {
      // A promise<void> takes no value, so the call and the signal must be two statements; passing
      // fn() to set_value() would not compile for it.
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    });
    // Blocks with no time limit. The callers' lambdas capture locals by reference, which is sound
    // only because this frame does not go on before `fn` has run. Calling it from the main thread
    // could wait for a task that the same thread has yet to run.
    return result.get();
  }

  // Climbs from the web view to the root of its widget tree, so the result does not depend on what
  // lies between the two, such as the box that also holds a menu bar. Call it on the main thread.
  static GtkWindow* gtk_of(const Window& window) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(native_webview(window))));
  }

  // A window labelled "main" whose page has loaded.
  std::shared_ptr<Window> main_window(const AppHandle& app) {
    auto window = open_window(app, "main");
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function returns one. Callers therefore assert the returned pointer themselves before using
    // it.
    EXPECT_TRUE(window);
    // Takes one finished load. A test that opens further windows and needs their pages calls
    // next_load() once more for each of them.
    EXPECT_TRUE(next_load());
    return window;
  }
};

// Encodes pixels as PNG with gdk-pixbuf, as a page would hand them over.
std::vector<std::uint8_t> png_of(const std::vector<std::uint8_t>& rgba, int width, int height) {
  // g_bytes_new copies the pixels and the pixbuf takes its own reference on the bytes, so the
  // unref two lines down releases only this function's share.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  // The last argument is the row stride. Rows are packed without padding, so 2 pixels of RGBA make
  // a stride of 8, and `rgba` must hold height times that many bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  // The vector copies the encoded bytes, after which the buffer goes back through g_free, since
  // GLib allocated it. If saving failed, the pointer is null and the size 0, and the result is an
  // empty vector next to the recorded failure.
  std::vector<std::uint8_t> png(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return png;
}

TEST_F(CoreGroupsTest, WindowQueriesDescribeTheRealWindow) {
  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // The condition is already true, so this waits only for the page to be able to run a script
    // and answer.
    ASSERT_TRUE(wait_until(app, *window, "true"));
    // The title changes natively; the page reads the new one.
    ASSERT_TRUE(window->set_title("A title of its own"));
    // The commands in `names` go out without arguments, so they answer for the calling window, and
    // each answer is stored under the command's own name. Only the query for the label 'nobody'
    // names a window, and its rejection is kept in `unknown`. The point at x = -50000 lies off the
    // screen.
    auto result = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const names = ['inner_size', 'outer_size', 'inner_position', 'outer_position', 'scale_factor', 'title',
        'theme', 'get_all_windows', 'is_always_on_top', 'is_always_on_bottom', 'is_closable', 'is_decorated',
        'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable',
        'is_minimized', 'is_resizable', 'is_skip_taskbar', 'is_visible', 'is_visible_on_all_workspaces',
        'available_monitors', 'primary_monitor', 'current_monitor', 'cursor_position'];
      const out = {};
      for (const name of names) out[name] = await invoke('plugin:window|' + name);
      out.inside = await invoke('plugin:window|monitor_from_point', { x: 10, y: 10 });
      out.outside = await invoke('plugin:window|monitor_from_point', { x: -50000, y: 5 });
      try { await invoke('plugin:window|is_visible', { label: 'nobody' }); } catch (e) { out.unknown = e; }
      out.webviews = await invoke('plugin:webview|get_all_webviews');
      out.webviewSize = await invoke('plugin:webview|webview_size');
      out.webviewPosition = await invoke('plugin:webview|webview_position');
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    // Indexing a const json with a key it lacks is undefined behaviour instead of adding a null,
    // so the script has to fill each key that is read below.
    const auto& r = *result;
    EXPECT_EQ(r["inner_size"], (nlohmann::json{{"width", 640}, {"height", 480}}));
    // This window has no menu bar, so the web view covers the whole inner area: same size, offset
    // 0, 0. With a bar the offset changes, as WindowMenuBarSitsAboveTheWebView checks.
    EXPECT_EQ(r["webviewSize"], r["inner_size"]);
    EXPECT_EQ(r["webviewPosition"], (nlohmann::json{{"x", 0}, {"y", 0}}));
    // The test does not choose where the window lands, so the page's answer is compared with the
    // native one and not with a constant.
    const auto outer = window->outer_position();
    EXPECT_EQ(r["outer_position"], (nlohmann::json{{"x", outer.x}, {"y", outer.y}}));
    EXPECT_EQ(r["scale_factor"], 1.0);
    EXPECT_EQ(r["title"], "A title of its own");
    EXPECT_EQ(r["theme"], "light");
    EXPECT_EQ(r["get_all_windows"], nlohmann::json::array({"main"}));
    EXPECT_EQ(r["webviews"], nlohmann::json::parse(R"([{"label":"main","windowLabel":"main"}])"));
    const std::pair<const char*, bool> flags[] = {
        {"is_always_on_top", false}, {"is_always_on_bottom", false}, {"is_closable", true},
        {"is_decorated", true},      {"is_enabled", true},           {"is_fullscreen", false},
        {"is_maximizable", true},    {"is_maximized", false},        {"is_minimizable", true},
        {"is_minimized", false},     {"is_resizable", true},         {"is_skip_taskbar", false},
        {"is_visible", true},        {"is_visible_on_all_workspaces", false},
    };
    // The name is streamed into the message because the values are bare booleans, and a failure
    // would not otherwise tell which flag differed.
    for (const auto& [name, value] : flags) EXPECT_EQ(r[name], value) << name;
    // Whether the window holds the focus depends on the display, so only the type is checked. The
    // cursor position below is treated the same way.
    EXPECT_TRUE(r["is_focused"].is_boolean());
    // Xvfb's one screen of 1920 x 1080.
    ASSERT_EQ(r["available_monitors"].size(), 1u);
    // The count was asserted just above, so element 0 exists. The whole object is then reused as
    // the expected value for the primary, the current and the hit-tested monitor, which must agree
    // in each field and not just in size.
    const auto& monitor = r["available_monitors"][0];
    EXPECT_EQ(monitor["size"], (nlohmann::json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(monitor["position"], (nlohmann::json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(monitor["scaleFactor"], 1.0);
    EXPECT_TRUE(monitor.contains("name"));
    EXPECT_EQ(monitor["workArea"]["size"]["width"], 1920);
    EXPECT_EQ(r["primary_monitor"], monitor);
    EXPECT_EQ(r["current_monitor"], monitor);
    EXPECT_EQ(r["inside"], monitor);
    // A point outside the screen resolves to null; it is not an error.
    EXPECT_EQ(r["outside"], nullptr);
    EXPECT_TRUE(r["cursor_position"]["x"].is_number());
    EXPECT_EQ(r["unknown"], "window not found");

    // A dark preference in the toolkit's settings turns the theme dark.
    on_main(app, [] {
      // The default settings object is shared by the whole process, so this reaches further than
      // the window under test, and it has to happen on the main thread.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    });
    auto theme = js(app, *window, "return await window.__QUORVEL_INTERNALS__.invoke('plugin:window|theme');");
    // Put back before the result is looked at, with no assertion in between that could leave
    // early. Otherwise a later test in the same process would still see the dark preference, while
    // the query above expects "light".
    on_main(app, [] {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    });
    EXPECT_EQ(theme, nlohmann::json("dark"));

    // Hiding and showing through the commands changes what the queries say.
    auto hidden = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      await invoke('plugin:window|hide');
      const hidden = await invoke('plugin:window|is_visible');
      await invoke('plugin:window|show');
      return [hidden, await invoke('plugin:window|is_visible')];
    )");
    EXPECT_EQ(hidden, nlohmann::json::array({false, true}));
  });
}

TEST_F(CoreGroupsTest, DeveloperToolsOpenAndClose) {
  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // WebKit gives the inspector a web view while its tools are shown, so a null pointer stands
    // for closed. The lookup touches WebKit objects and therefore goes through on_main().
    auto inspector_open = [&] {
      return on_main(app, [&] {
        return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(native_webview(*window))) != nullptr;
      });
    };
    EXPECT_FALSE(inspector_open());
    auto toggled = js(app, *window, "return await window.__QUORVEL_INTERNALS__.invoke('plugin:webview|internal_toggle_devtools');");
    ASSERT_TRUE(toggled) << toggled.error();
    // The command may answer before the inspector's own view exists, so the state is polled. The
    // closing below is polled for the same reason.
    EXPECT_TRUE(test::eventually(inspector_open, std::chrono::seconds(30)));
    // The same command a second time: it flips the current state, so this call must come only
    // after the opening has been seen.
    toggled = js(app, *window, "return await window.__QUORVEL_INTERNALS__.invoke('plugin:webview|internal_toggle_devtools');");
    ASSERT_TRUE(toggled) << toggled.error();
    EXPECT_TRUE(test::eventually([&] { return !inspector_open(); }, std::chrono::seconds(30)));
  });
}

TEST_F(CoreGroupsTest, ImagesAreResourcesWithPixelsAndSize) {
  // 2 x 3 pixels, each of its own colour and transparency.
  std::vector<std::uint8_t> rgba;
  // The last pixel, i = 5, is 200, 250, 7, 105. The alphas run from 100 to 105, neither clear nor
  // opaque, so a path that dropped or premultiplied transparency would change the bytes. 40 * i
  // stays at 200 or less and fits a byte.
  for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {std::uint8_t(40 * i), std::uint8_t(255 - i), 7, std::uint8_t(100 + i)});
  const auto png = png_of(rgba, 2, 3);
  test::TempDir dir;
  {
    // The inner scope closes the stream, so the bytes are on disk before the page asks for the
    // file by its path.
    std::ofstream file(dir.path() / "icon.png", std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  const std::string path = (dir.path() / "icon.png").string();
  const std::string folder = dir.path().string();

  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // JSON text is also a valid JavaScript literal, so dump() quotes the path and writes the bytes
    // as an array. The same PNG goes in three ways: as a number array in the arguments, as a bare
    // Uint8Array, and as a file. The first image is closed only after its pixels were read, so the
    // first two entries of `failures` use an id that was valid and no longer is.
    auto result = js(app, *window, "const png = " + nlohmann::json(png).dump() + ";\nconst path = " +
                                       nlohmann::json(path).dump() + ";\nconst folder = " + nlohmann::json(folder).dump() +
                                       R"(;
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const out = {};
      const fromBytes = await invoke('plugin:image|from_bytes', { bytes: png });
      out.size = await invoke('plugin:image|size', { rid: fromBytes });
      out.rgba = await invoke('plugin:image|rgba', { rid: fromBytes });
      const raw = await invoke('plugin:image|from_bytes', new Uint8Array(png));
      out.rawRgba = await invoke('plugin:image|rgba', { rid: raw });
      const fromPath = await invoke('plugin:image|from_path', { path });
      out.pathRgba = await invoke('plugin:image|rgba', { rid: fromPath });
      const empty = await invoke('plugin:image|new', { width: 4, height: 2 });
      out.emptySize = await invoke('plugin:image|size', { rid: empty });
      out.emptyRgba = await invoke('plugin:image|rgba', { rid: empty });
      out.ids = [fromBytes, raw, fromPath, empty];
      out.closed = await invoke('plugin:resources|close', { rid: fromBytes });
      const failures = [
        ['plugin:image|size', { rid: fromBytes }],
        ['plugin:resources|close', { rid: fromBytes }],
        ['plugin:image|from_bytes', { bytes: [1, 2, 3, 4] }],
        ['plugin:image|from_bytes', { bytes: [1, 300] }],
        ['plugin:image|from_path', { path: folder }],
        ['plugin:image|from_path', { path: folder + '/missing.png' }],
        ['plugin:image|new', { width: 100000, height: 1 }],
        ['plugin:image|new', { width: 0, height: 1 }],
        ['plugin:image|new', { width: 1, height: 1, rgba: [1, 2, 3] }],
      ];
      out.failures = [];
      for (const [cmd, args] of failures) {
        try { await invoke(cmd, args); out.failures.push('resolved'); } catch (e) { out.failures.push(e); }
      }
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    const auto& r = *result;
    EXPECT_EQ(r["size"], (nlohmann::json{{"width", 2}, {"height", 3}}));
    // PNG is lossless, so the decoded pixels must equal the source exactly; the same holds for the
    // raw and the file route.
    EXPECT_EQ(r["rgba"], nlohmann::json(rgba));
    EXPECT_EQ(r["rawRgba"], nlohmann::json(rgba));
    EXPECT_EQ(r["pathRgba"], nlohmann::json(rgba));
    EXPECT_EQ(r["emptySize"], (nlohmann::json{{"width", 4}, {"height", 2}}));
    // No pixels were given for the 4 x 2 image, so it starts as transparent black: 4 * 2 * 4 = 32
    // zero bytes.
    EXPECT_EQ(r["emptyRgba"], nlohmann::json(std::vector<int>(32, 0)));
    // A set drops duplicates, so four entries mean four distinct ids. The four images were all
    // open together before the first was closed.
    std::set<int> ids(r["ids"].begin(), r["ids"].end());
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(r["closed"], nullptr);
    const auto& f = r["failures"];
    // The script's loop pushes exactly one entry per call, the error or the word 'resolved', so
    // index i here matches entry i of its list. A command that wrongly succeeds shows up as
    // 'resolved' in its own slot.
    ASSERT_EQ(f.size(), 9u);
    const std::string id = r["ids"][0].dump();
    // The same dead id gives two wordings: the image command looks for an image, while the
    // resource command looks for a resource of any type.
    EXPECT_EQ(f[0], "no image with id " + id);
    EXPECT_EQ(f[1], "no resource with id " + id);
    EXPECT_TRUE(f[2].get<std::string>().starts_with("failed to decode the image")) << f[2];
    // 300 does not fit a byte and must be refused, not wrapped to 44.
    EXPECT_TRUE(f[3].get<std::string>().find("expected numbers from 0 to 255") != std::string::npos) << f[3];
    EXPECT_TRUE(f[4].get<std::string>().starts_with("failed to read the image")) << f[4];
    EXPECT_TRUE(f[5].get<std::string>().starts_with("failed to read the image")) << f[5];
    // 100000 x 1 has few pixels but is refused all the same: the bound holds for each side, not
    // for the area.
    EXPECT_EQ(f[6], "an image may be at most 4096 pixels wide and high");
    EXPECT_EQ(f[7], "an image must not be empty");
    // One pixel needs 1 * 1 * 4 = 4 bytes and the script passed 3.
    EXPECT_TRUE(f[8].get<std::string>().find("expected width x height x 4 bytes") != std::string::npos) << f[8];
  });
}

TEST_F(CoreGroupsTest, MenuPopsUpAndItsClickArrivesAsAnEvent) {
  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // The fields of an item description choose its kind: `checked` makes a Check, `items` a
    // Submenu, `item` a Predefined one, and text alone a MenuItem. 'deep' sits inside 'more' but
    // is looked up through the top menu, so the search goes down into submenus. 'quit' is made as
    // a resource of its own and then appended by its id and kind; its later change of text and
    // state goes through that id and must show in the menu.
    auto built = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      window.menuClicks = [];
      await window.__QUORVEL_INTERNALS__.listen('menu-event', (e) => window.menuClicks.push(e.payload));
      const [rid, id] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O' },
        { item: 'Separator' },
        { id: 'wrap', text: 'Wrap lines', checked: false },
        { id: 'more', text: 'More', items: [{ id: 'deep', text: 'Deep' }] },
      ] } });
      const out = { id };
      out.items = (await invoke('plugin:menu|items', { rid, kind: 'Menu' })).map((i) => [i.kind, i.id]);
      const deep = await invoke('plugin:menu|get', { rid, kind: 'Menu', id: 'deep' });
      out.deep = deep.kind;
      const [quitRid] = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { id: 'quit', text: 'Quit' } });
      await invoke('plugin:menu|append', { rid, kind: 'Menu', items: [[quitRid, 'MenuItem']] });
      await invoke('plugin:menu|set_text', { rid: quitRid, kind: 'MenuItem', text: 'Quit now' });
      out.text = await invoke('plugin:menu|text', { rid: quitRid, kind: 'MenuItem' });
      await invoke('plugin:menu|set_enabled', { rid: quitRid, kind: 'MenuItem', enabled: false });
      out.enabled = await invoke('plugin:menu|is_enabled', { rid: quitRid, kind: 'MenuItem' });
      const [openRid] = (await invoke('plugin:menu|items', { rid, kind: 'Menu' })).map((i) => i.rid);
      try { await invoke('plugin:menu|set_accelerator', { rid: openRid, kind: 'MenuItem', accelerator: 'Hyper+' }); }
      catch (e) { out.badAccelerator = e; }
      out.count = (await invoke('plugin:menu|items', { rid, kind: 'Menu' })).length;
      out.appMenu = await invoke('plugin:menu|set_as_app_menu', { rid, kind: 'Menu' });
      out.popup = await invoke('plugin:menu|popup', { rid, kind: 'Menu', at: { x: 20, y: 30 } });
      window.menuRid = rid;
      return out;
    )");
    ASSERT_TRUE(built) << built.error();
    // This list was taken before 'quit' was appended, hence 4 here and 5 in `count` below.
    ASSERT_EQ((*built)["items"].size(), 4u);
    // The separator was given no id, so only its kind is compared.
    EXPECT_EQ((*built)["items"][1][0], "Predefined");
    EXPECT_EQ((*built)["items"][0], nlohmann::json::array({"MenuItem", "open"}));
    EXPECT_EQ((*built)["items"][2], nlohmann::json::array({"Check", "wrap"}));
    EXPECT_EQ((*built)["items"][3], nlohmann::json::array({"Submenu", "more"}));
    EXPECT_EQ((*built)["deep"], "MenuItem");
    EXPECT_EQ((*built)["text"], "Quit now");
    EXPECT_EQ((*built)["enabled"], false);
    EXPECT_EQ((*built)["badAccelerator"], "invalid accelerator \"Hyper+\"");
    EXPECT_EQ((*built)["count"], 5);
    EXPECT_EQ((*built)["appMenu"], nullptr);
    EXPECT_EQ((*built)["popup"], nullptr);

    // The popped-up GTK menu: its labels, and a click on the check item.
    auto seen = on_main(app, [&] {
      std::vector<std::string> labels;
      // GTK keeps ownership of this list, so it is not freed, unlike the copy that
      // gtk_container_get_children returns below.
      GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(gtk_of(*window)));
      // An empty result is caught by the size assertion after the call, which keeps assertions out
      // of the main-thread closure.
      if (!menus) return labels;
      GtkWidget* menu = GTK_WIDGET(g_list_last(menus)->data);
      labels.push_back(gtk_widget_get_mapped(menu) ? "mapped" : "unmapped");
      GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
      for (GList* c = children; c; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        // The widget's name carries the item's id, which is how the test tells the items apart. A
        // separator has no label, and the null is replaced because a std::string cannot be built
        // from it.
        labels.push_back(std::string(gtk_widget_get_name(item)) + ":" + (label ? label : "") +
                         (gtk_widget_get_sensitive(item) ? "" : " (disabled)"));
        // The name is wrapped in a string_view so that the text is compared and not the pointers.
        // Activating the item emits the signals of a real click.
        if (std::string_view(gtk_widget_get_name(item)) == "wrap") gtk_menu_item_activate(GTK_MENU_ITEM(item));
      }
      g_list_free(children);
      return labels;
    });
    // One entry for the mapped state plus the five items. Index 2 is the separator, which is not
    // compared.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], "mapped");
    EXPECT_EQ(seen[1], "open:Open");
    EXPECT_EQ(seen[3], "wrap:Wrap lines");
    EXPECT_EQ(seen[4], "more:More");
    EXPECT_EQ(seen[5], "quit:Quit now (disabled)");
    // The click was made on the GTK side and reaches the page as an event some time later, so the
    // page's array is polled.
    ASSERT_TRUE(wait_until(app, *window, "window.menuClicks.length === 1"));
    // Looks the check item up afresh by its id. It was created with `checked: false`, so true here
    // shows that the click on the GTK widget was carried back into the menu's own state.
    auto after = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const wrap = await invoke('plugin:menu|get', { rid: window.menuRid, kind: 'Menu', id: 'wrap' });
      return { clicks: window.menuClicks, checked: await invoke('plugin:menu|is_checked', { rid: wrap.rid, kind: 'Check' }) };
    )");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["clicks"], nlohmann::json::array({"wrap"}));
    EXPECT_EQ((*after)["checked"], true);
  });
}

TEST_F(CoreGroupsTest, WindowMenuBarSitsAboveTheWebView) {
  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    auto set = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      window.menuClicks = [];
      await window.__QUORVEL_INTERNALS__.listen('menu-event', (e) => window.menuClicks.push(e.payload));
      const [rid] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { id: 'file', text: 'File', items: [{ id: 'reload', text: 'Reload' }] }] } });
      return await invoke('plugin:menu|set_as_window_menu', { rid, kind: 'Menu' });
    )");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, nullptr);
    // The web view moves below the bar, and its page keeps working there.
    ASSERT_TRUE(wait_until(app, *window, "true"));
    // GTK gives out the space for the bar in a later layout pass, so the offset is polled instead
    // of read once.
    EXPECT_TRUE(test::eventually([&] { return window->webview_position().y > 0; }, kWait));
    auto clicked = on_main(app, [&] {
      // With a menu bar the window's child is a box, and the bar is expected as its first child,
      // above the web view.
      GtkWidget* box = gtk_bin_get_child(GTK_BIN(gtk_of(*window)));
      GList* children = gtk_container_get_children(GTK_CONTAINER(box));
      GtkWidget* bar = GTK_WIDGET(children->data);
      g_list_free(children);
      // Leaves before the casts below would be applied to the wrong widget. Both returns are
      // std::string, because the closure needs a single return type, and this text then appears in
      // the failed comparison.
      if (!GTK_IS_MENU_BAR(bar)) return std::string("no menu bar");
      GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
      GtkWidget* file = GTK_WIDGET(tops->data);
      g_list_free(tops);
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(file));
      GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
      GtkWidget* reload = GTK_WIDGET(items->data);
      // Only the list cells are freed. The widgets belong to their container, so `reload` stays
      // valid for the activation.
      g_list_free(items);
      gtk_menu_item_activate(GTK_MENU_ITEM(reload));
      return std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(file))) + "/" +
             gtk_menu_item_get_label(GTK_MENU_ITEM(reload));
    });
    EXPECT_EQ(clicked, "File/Reload");
    EXPECT_TRUE(wait_until(app, *window, "window.menuClicks.length === 1 && window.menuClicks[0] === 'reload'"));
    auto position = js(app, *window, "return await window.__QUORVEL_INTERNALS__.invoke('plugin:webview|webview_position');");
    ASSERT_TRUE(position) << position.error();
    // The bar's height depends on theme and font, so the page's offset is checked against the
    // native one and not against a number.
    EXPECT_EQ((*position)["y"], window->webview_position().y);
  });
}

// A PNG that declares `width` x `height` pixels of transparent black and
// holds all of them, packed as tightly as deflate's fixed codes allow: a few
// literal zeros, then copies of 258 bytes at distance 1, 13 bits each.
std::vector<std::uint8_t> png_bomb(std::uint32_t width, std::uint32_t height) {
  // For 12000 x 12000 this is (1 + 48000) * 12000 = 576,012,000 bytes. The arithmetic is done in
  // 64 bits because larger sides would overflow 32.
  const std::uint64_t total = (1 + std::uint64_t{width} * 4) * height;  // a filter byte before each row
  // The zlib header. Read as one big-endian number it must be a multiple of 31, and 0x7801 = 30721
  // = 31 * 991.
  std::vector<std::uint8_t> deflate = {0x78, 0x01};
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int length) {  // least significant bit first
    for (int i = 0; i < length; ++i) {
      bits |= ((value >> i) & 1u) << count;
      // The commas keep the push and both resets under this one `if`. Without the resets the next
      // byte would start with old bits.
      if (++count == 8) deflate.push_back(static_cast<std::uint8_t>(bits)), bits = 0, count = 0;
    }
  };
  // Feeds single bits to put() from the top down, since deflate stores Huffman codes the other way
  // round from its other fields. For instance 0x30 in 8 bits goes out as 0, 0, 1, 1, 0, 0, 0, 0.
  const auto code = [&](std::uint32_t value, int length) {  // Huffman codes: most significant bit first
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1u, 1);
  };
  put(1, 1);  // the last block
  // Two bits, low one first, so 1 then 0. Together with the last-block flag the first byte now
  // holds 1, 1, 0 in its low three bits, which is 3.
  put(1, 2);  // fixed codes
  // At least one literal is needed, because a copy at distance 1 repeats the byte before it.
  // Taking the remainder also makes the rest divisible by 258, and a remainder of 0 becomes a full
  // 258. For 576,012,000 bytes it gives 168 literals and 2,232,604 copies.
  std::uint64_t literals = total % 258 == 0 ? 258 : total % 258;
  for (std::uint64_t i = 0; i < literals; ++i) code(0x30, 8);  // the byte 0
  for (std::uint64_t i = 0; i < (total - literals) / 258; ++i) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  // Writes out the last, partly filled byte; its unused high bits are already zero. The checksum
  // that follows must start on a byte boundary.
  if (count > 0) deflate.push_back(static_cast<std::uint8_t>(bits));
  // Adler-32 of zero bytes has a closed form: the low sum stays at its start value 1, and the high
  // sum grows by 1 per byte, so it is the length modulo 65521. For 576,012,000 bytes that is
  // 16889, giving 0x41F90001.
  const std::uint32_t adler = static_cast<std::uint32_t>(total % 65521) << 16 | 1u;
  // The checksum is stored with its high byte first.
  for (int shift = 24; shift >= 0; shift -= 8) deflate.push_back(static_cast<std::uint8_t>(adler >> shift));

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    // The length field counts the data alone, while the checksum below covers the four type bytes
    // and the data. That is why the two are joined in `body` only after the length has been
    // written.
    be32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : body) {
      crc ^= byte;
      // Bitwise CRC-32 with the reflected polynomial. 0 - (crc & 1) is all ones when the low bit
      // is set and 0 otherwise, so the polynomial is applied without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(png, crc ^ 0xFFFFFFFFu);
  };
  std::vector<std::uint8_t> header;
  be32(header, width);
  be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  chunk("IHDR", header);
  // The whole compressed stream goes into one IDAT chunk, which its 32-bit length field has ample
  // room for.
  chunk("IDAT", deflate);
  chunk("IEND", {});
  return png;
}

long peak_rss_kib() {
  // On Linux ru_maxrss is in KiB and is a high-water mark: it never falls. A difference of two
  // readings therefore shows only growth beyond the earlier peak.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A small file that declares 12000 x 12000 pixels (550 MiB of them) is
// refused from its header: nothing is decoded, so the process grows by far
// less than the picture, and the page learns why.
TEST_F(CoreGroupsTest, ImageLargerThanTheBoundIsRefusedBeforeDecoding) {
  // Built before the first memory reading, so the file's own bytes in memory are part of the
  // baseline.
  const auto bomb = png_bomb(12000, 12000);
  // By the encoding above the stream is about 3.6 million bytes, well below the limit of 8 << 20 =
  // 8,388,608, while it stands for 576 million.
  ASSERT_LT(bomb.size(), 8u << 20);
  test::TempDir dir;
  const auto file = dir.path() / "bomb.png";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
  }
  // The file is a real picture: its first rows decode.
  {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    int declared = 0;
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // needs. The state therefore travels as the user data pointer to `declared`.
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint, gpointer seen) {
                       *static_cast<int*>(seen) = w;
                       // Only the declared width is wanted here. Asking for 0 x 0 keeps this check
                       // from allocating the full picture, which would raise the peak that the
                       // measurement below starts from.
                       gdk_pixbuf_loader_set_size(l, 0, 0);
                     }),
                     &declared);
    // 4096 bytes are plenty for the header, which ends after 33: 8 of signature and 25 of IHDR
    // chunk. The rest of the file is left out on purpose, so errors from the write and the close
    // are ignored and only `declared` counts.
    gdk_pixbuf_loader_write(loader, bomb.data(), 4096, nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    ASSERT_EQ(declared, 12000);
  }
  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // Read after the window and its page are up, so that their start-up memory is not charged to
    // the image command.
    const long before = peak_rss_kib();
    // The script returns a string in both cases, so js() itself succeeds and the comparison below
    // shows which case it was; an accepted image would read 'resolved ' and its id.
    auto result = js(app, *window, "const path = " + nlohmann::json(file.string()).dump() + R"(;
      try { return 'resolved ' + await window.__QUORVEL_INTERNALS__.invoke('plugin:image|from_path', { path }); }
      catch (e) { return e; }
    )");
    // Taken straight after the script, before further work can raise the peak. KiB divided by 1024
    // gives MiB, and RUSAGE_SELF leaves out the memory of child processes.
    const long grown_mib = (peak_rss_kib() - before) / 1024;
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "the image is larger than 4096 x 4096 pixels");
    // Decoded pixels would take about 549 MiB, so 128 leaves room for ordinary growth and still
    // tells the two cases apart.
    EXPECT_LT(grown_mib, 128) << "the picture was decoded";
  });
}

// The menu bar of a window: its top items' labels, or nothing.
std::vector<std::string> menu_bar_of(GtkWindow* window) {
  // Reads live widgets, so callers run it inside on_main().
  std::vector<std::string> labels;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  // Without a box there is no place for a bar beside the web view, and the empty list stands for
  // "no menu bar".
  if (!GTK_IS_BOX(child)) return labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(child));
  for (GList* c = children; c; c = c->next) {
    // The box also holds the web view, so children of other types are skipped before the cast.
    if (!GTK_IS_MENU_BAR(c->data)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(c->data));
    for (GList* i = items; i; i = i->next) labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    g_list_free(items);
  }
  g_list_free(children);
  return labels;
}

// The application's menu is the menu bar of every window that has none of
// its own: those open now and those that open later.
TEST_F(CoreGroupsTest, AppMenuIsTheMenuBarOfEveryWindowWithoutOneOfItsOwn) {
  run([&](const AppHandle& app) {
    auto main = main_window(app);
    auto own = open_window(app, "own");
    // main_window() has already taken the first load, so this one belongs to the second window.
    ASSERT_TRUE(main && own && next_load());
    // Run in 'main', but the `window` argument puts the first menu on 'own'. That happens before
    // the application's menu is set, so setting the latter must pass 'own' over. The attempt with
    // a plain item comes before the valid call and must leave nothing behind. Only the page of
    // 'main' listens for clicks.
    auto set = js(app, *main, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      window.menuClicks = [];
      await window.__QUORVEL_INTERNALS__.listen('menu-event', (e) => window.menuClicks.push(e.payload));
      const [ownMenu] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { id: 'own-item', text: 'Own' }] } });
      await invoke('plugin:menu|set_as_window_menu', { rid: ownMenu, kind: 'Menu', window: 'own' });
      const [appMenu] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { id: 'app-item', text: 'App' }] } });
      const [item] = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { text: 'Item' } });
      let notAMenu;
      try { await invoke('plugin:menu|set_as_app_menu', { rid: item, kind: 'MenuItem' }); } catch (e) { notAMenu = e; }
      return { set: await invoke('plugin:menu|set_as_app_menu', { rid: appMenu, kind: 'Menu' }), notAMenu };
    )");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, (nlohmann::json{{"set", nullptr}, {"notAMenu", "only a menu can be the application's menu"}}));
    auto later = open_window(app, "later");
    ASSERT_TRUE(later && next_load());
    // The three bars are read in one main-thread task, so they show the windows at the same
    // moment. 'later' was opened after the menu was set and must have received it on creation.
    const auto bars = on_main(app, [&] {
      return std::vector<std::vector<std::string>>{menu_bar_of(gtk_of(*main)), menu_bar_of(gtk_of(*own)),
                                                   menu_bar_of(gtk_of(*later))};
    });
    EXPECT_EQ(bars[0], std::vector<std::string>{"App"});
    EXPECT_EQ(bars[1], std::vector<std::string>{"Own"});
    EXPECT_EQ(bars[2], std::vector<std::string>{"App"});
    // A click in the later window's bar reaches the pages.
    on_main(app, [&] {
      // Takes the first child of the box to be the bar and activates its first item, 'App'.
      GtkWidget* box = gtk_bin_get_child(GTK_BIN(gtk_of(*later)));
      GList* children = gtk_container_get_children(GTK_CONTAINER(box));
      GList* items = gtk_container_get_children(GTK_CONTAINER(children->data));
      gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
      g_list_free(items);
      g_list_free(children);
    });
    // The listening page is in 'main' while the click was in 'later', so the event must reach
    // pages of other windows too.
    EXPECT_TRUE(wait_until(app, *main, "window.menuClicks.length === 1 && window.menuClicks[0] === 'app-item'"));
  });
}

// A menu item has one parent. Appending one that is already in a menu
// (prepending, inserting, or naming it in a new menu's items) is refused, so
// a submenu cannot be hung into a tree again and again; removing it from
// its menu frees it.
TEST_F(CoreGroupsTest, MenuItemBelongsToOneMenuAtATime) {
  run([&](const AppHandle& app) {
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // 'sub' goes into menu a, then four commands try to place it a second time. The last two
    // attempts name a free item twice within one call, so the conflict arises inside the call
    // itself. Afterwards 'free' and then 'sub', once removed from a, are appended to b; remove_at
    // position 0 takes 'free' out again, and it is appended to a. That leaves 'free' alone in a
    // and 'sub' alone in b.
    auto result = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const out = {};
      const [sub] = await invoke('plugin:menu|new', { kind: 'Submenu', options: { id: 'sub', text: 'Sub' } });
      const [a] = await invoke('plugin:menu|new', { kind: 'Menu' });
      const [b] = await invoke('plugin:menu|new', { kind: 'Menu' });
      const [free] = await invoke('plugin:menu|new', { kind: 'MenuItem', options: { id: 'free', text: 'Free' } });
      out.first = await invoke('plugin:menu|append', { rid: a, kind: 'Menu', items: [[sub, 'Submenu']] });
      // A chain whose every level would hold the level below twice.
      const [level] = await invoke('plugin:menu|new', { kind: 'Submenu', options: { text: 'Level' } });
      out.refused = [];
      for (const [cmd, args] of [
        ['plugin:menu|append', { rid: a, kind: 'Menu', items: [[sub, 'Submenu']] }],
        ['plugin:menu|prepend', { rid: b, kind: 'Menu', items: [[sub, 'Submenu']] }],
        ['plugin:menu|insert', { rid: b, kind: 'Menu', items: [[sub, 'Submenu']], position: 0 }],
        ['plugin:menu|new', { kind: 'Menu', options: { items: [[sub, 'Submenu']] } }],
        ['plugin:menu|append', { rid: b, kind: 'Menu', items: [{ id: 'new', text: 'New' }, [free, 'MenuItem'], [free, 'MenuItem']] }],
        ['plugin:menu|append', { rid: b, kind: 'Menu', items: [[level, 'Submenu'], [level, 'Submenu']] }],
      ]) {
        try { await invoke(cmd, args); out.refused.push('resolved'); } catch (e) { out.refused.push(e); }
      }
      out.bAfterRefusals = (await invoke('plugin:menu|items', { rid: b, kind: 'Menu' })).length;
      out.freeStillFree = await invoke('plugin:menu|append', { rid: b, kind: 'Menu', items: [[free, 'MenuItem']] });
      out.removed = await invoke('plugin:menu|remove', { rid: a, kind: 'Menu', item: [sub, 'Submenu'] });
      out.moved = await invoke('plugin:menu|append', { rid: b, kind: 'Menu', items: [[sub, 'Submenu']] });
      out.removedAt = (await invoke('plugin:menu|remove_at', { rid: b, kind: 'Menu', position: 0 })).id;
      out.freeAgain = await invoke('plugin:menu|append', { rid: a, kind: 'Menu', items: [[free, 'MenuItem']] });
      out.a = (await invoke('plugin:menu|items', { rid: a, kind: 'Menu' })).map((i) => i.id);
      out.b = (await invoke('plugin:menu|items', { rid: b, kind: 'Menu' })).map((i) => i.id);
      out.subRid = sub;
      out.freeRid = free;
      out.levelRid = level;
      return out;
    )");
    ASSERT_TRUE(result) << result.error();
    const auto& r = *result;
    EXPECT_EQ(r["first"], nullptr);
    const auto taken = [](const nlohmann::json& rid) {
      return "the menu item " + rid.dump() + " is already in a menu; remove it from there first";
    };
    ASSERT_EQ(r["refused"].size(), 6u);
    // The append, prepend, insert and new calls must fail with the same text, which names the id
    // of 'sub'.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r["refused"][i], taken(r["subRid"])) << i;
    EXPECT_EQ(r["refused"][4], taken(r["freeRid"]));
    EXPECT_EQ(r["refused"][5], taken(r["levelRid"]));
    // The fifth attempt listed a new item and one valid use of 'free' before the repeat, yet b is
    // empty: a refused call adds none of its items. The append of 'free' checked next shows that
    // it was not left marked as taken either.
    EXPECT_EQ(r["bAfterRefusals"], 0);
    EXPECT_EQ(r["freeStillFree"], nullptr);
    EXPECT_EQ(r["removed"], nullptr);
    EXPECT_EQ(r["moved"], nullptr);
    // b held 'free' and then 'sub', so position 0 is 'free'.
    EXPECT_EQ(r["removedAt"], "free");
    EXPECT_EQ(r["freeAgain"], nullptr);
    EXPECT_EQ(r["a"], nlohmann::json::array({"free"}));
    EXPECT_EQ(r["b"], nlohmann::json::array({"sub"}));
  });
}

// A stand-in for the desktop's StatusNotifierWatcher on the private bus: it
// owns the watcher's name and records each item that registers.
class StandInWatcher {
 public:
  explicit StandInWatcher(const std::string& address) {
    GError* error = nullptr;
    // A connection of its own, separate from the framework's, so the bus treats the watcher as
    // another client. MESSAGE_BUS_CONNECTION makes it say hello to the bus and receive a unique
    // name, which it needs before it can own a well-known one.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Nothing can be returned from a constructor, so the failure is recorded and `connection_`
    // stays null, which the destructor checks.
    if (!connection_) {
      ADD_FAILURE() << (error ? error->message : "no connection");
      if (error) g_error_free(error);
      return;
    }
    // With exit-on-close set, the end of the private bus would end the whole test process.
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Parsed once and kept for the life of the process, so each later watcher registers the same
    // interface description.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          // "&s" borrows the string from `parameters`. The push copies it into a std::string
          // before the message can go away.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<StandInWatcher*>(self)->registered.push({service, sender});
          // The method has no result, but the caller still waits for a reply, so an empty one is
          // sent.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // GDBus delivers the calls through the main context that applies to this thread at
    // registration, not inside the constructor, so the results are handed over through a mailbox.
    // `this` comes back as the handler's `self`, so the watcher must stay where it is. The object
    // is exported before the name is requested, so whoever sees the name can already call it.
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &table,
                                                this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~StandInWatcher() {
    if (!connection_) return;
    // Unregistered before the connection is closed, so that no handler is started for a watcher
    // that is going away.
    g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // Calls a method of the item and returns its answer (null on error).
  GVariant* call(const std::string& service, const char* path, const char* interface, const char* method,
                 GVariant* args) {
    GError* error = nullptr;
    // The call takes over the floating `args`. The caller owns the returned reply and must unref
    // it.
    GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), path, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    // An error is recorded as a test failure here, so callers only have to skip their own checks
    // when they get null.
    if (!reply) {
      ADD_FAILURE() << method << ": " << (error ? error->message : "no reply");
      if (error) g_error_free(error);
    }
    return reply;
  }
  GVariant* property(const std::string& service, const char* name, const char* path = "/StatusNotifierItem") {
    GVariant* reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // The reply wraps the value in a variant; "v" unwraps it and returns a reference of its own,
    // so the value outlives the reply. The caller unrefs it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string string_property(const std::string& service, const char* name,
                              const char* path = "/StatusNotifierItem") {
    GVariant* value = property(service, name, path);
    // A missing value or one of another type becomes "?", which fails the caller's comparison with
    // readable text instead of reading a string from the wrong type.
    std::string text = value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "?";
    if (value) g_variant_unref(value);
    return text;
  }
  bool has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    // The comma keeps both steps under the `if`. A failed call answers false, but call() has
    // already recorded a failure, so a wait for a name to vanish cannot pass unnoticed that way.
    if (reply) g_variant_get(reply, "(b)", &owned), g_variant_unref(reply);
    return owned;
  }

  // Each entry is the argument passed at registration, followed by the unique bus name of the
  // caller.
  test::Mailbox<std::pair<std::string, std::string>> registered;

 private:
  GDBusConnection* connection_ = nullptr;
  guint object_ = 0;
};

TEST_F(CoreGroupsTest, TrayIconRegistersWithTheWatcherAndReportsClicks) {
  // The bus is up before run() builds the application and outlives the body that uses it.
  test::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  run([&](const AppHandle& app) {
    // In place before the page makes an icon, so the registration finds an owner of the watcher's
    // name.
    StandInWatcher watcher(bus.address());
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // The image and the menu are made first because the icon refers to them by resource id. The
    // second attempt with the id 'main-tray' must be refused, and the lookup that follows must
    // still return the first icon. The id of 'quit' is returned because the desktop's menu
    // protocol uses it below.
    auto made = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      window.trayEvents = [];
      window.menuClicks = [];
      await window.__QUORVEL_INTERNALS__.listen('tray-icon-event', (e) => window.trayEvents.push(e.payload));
      await window.__QUORVEL_INTERNALS__.listen('menu-event', (e) => window.menuClicks.push(e.payload));
      const icon = await invoke('plugin:image|new', { width: 1, height: 2, rgba: [10, 20, 30, 255, 1, 2, 3, 4] });
      const [menu] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { id: 'show', text: 'Show window' }, { id: 'quit', text: 'Quit', accelerator: 'CmdOrCtrl+Q' }] } });
      const [rid, id] = await invoke('plugin:tray|new', { options: { id: 'main-tray', icon, menu: [menu, 'Menu'],
        tooltip: 'Quorvel is running', title: 'Quorvel' } });
      const items = await invoke('plugin:menu|items', { rid: menu, kind: 'Menu' });
      let duplicate;
      try { await invoke('plugin:tray|new', { options: { id: 'main-tray' } }); } catch (e) { duplicate = e; }
      return { rid, id, found: await invoke('plugin:tray|get_by_id', { id: 'main-tray' }),
               missing: await invoke('plugin:tray|get_by_id', { id: 'other' }), quit: items[1].rid, duplicate };
    )");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)["id"], "main-tray");
    EXPECT_EQ((*made)["found"], (*made)["rid"]);
    EXPECT_EQ((*made)["missing"], nullptr);
    EXPECT_EQ((*made)["duplicate"], "a tray icon with id `main-tray` already exists");

    // Waits for the registration, which comes over the bus and not with the script's answer.
    auto registered = watcher.registered.pop();
    ASSERT_TRUE(registered);
    const std::string service = registered->first;
    EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-")) << service;
    EXPECT_EQ(watcher.string_property(service, "Id"), "main-tray");
    EXPECT_EQ(watcher.string_property(service, "Title"), "Quorvel");
    EXPECT_EQ(watcher.string_property(service, "Status"), "Active");
    if (GVariant* tooltip = watcher.property(service, "ToolTip")) {
      const gchar* text = nullptr;
      // The tuple has four members and only the third is read; a null target skips a member. "&s"
      // points into `tooltip`, so the text is compared before the unref.
      g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
      EXPECT_STREQ(text, "Quorvel is running");
      g_variant_unref(tooltip);
    }
    if (GVariant* pixmaps = watcher.property(service, "IconPixmap")) {
      ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
      gint width = 0, height = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
      gsize size = 0;
      // The array is borrowed from `bytes` and is copied for the comparison before the unref. The
      // page passed RGBA, so 10, 20, 30, 255 becomes 255, 10, 20, 30 with alpha in front, and 1,
      // 2, 3, 4 becomes 4, 1, 2, 3.
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      EXPECT_EQ(width, 1);
      EXPECT_EQ(height, 2);
      // ARGB in network byte order.
      EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), (std::vector<std::uint8_t>{255, 10, 20, 30, 4, 1, 2, 3}));
      g_variant_unref(bytes);
      g_variant_unref(pixmaps);
    }
    if (GVariant* menu_path = watcher.property(service, "Menu")) {
      EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), "/MenuBar");
      g_variant_unref(menu_path);
    }

    // The menu as the desktop reads it, and a click on one of its items.
    if (GVariant* layout = watcher.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))) {
      // The call asked for the root, item 0, at unlimited depth (-1) and with an empty list of
      // names, which means all properties. Child 0 of the reply is the revision and child 1 the
      // tree; within the tree, child 2 holds the items.
      GVariant* tree = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(tree, 2);
      ASSERT_EQ(g_variant_n_children(children), 2u);
      // Each item is wrapped in a variant, which has to be opened before its tuple can be read.
      GVariant* second = g_variant_get_variant(g_variant_get_child_value(children, 1));
      gint id = 0;
      GVariant* props = nullptr;
      g_variant_get(second, "(i@a{sv}@av)", &id, &props, nullptr);
      // The item's number on the bus is the resource id that the page knows, which is why the
      // click below can be sent with the id returned by the script.
      EXPECT_EQ(id, (*made)["quit"].get<int>());
      const gchar* label = nullptr;
      EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
      EXPECT_STREQ(label, "Quit");
      g_variant_unref(props);
      g_variant_unref(second);
      g_variant_unref(children);
      g_variant_unref(tree);
      g_variant_unref(layout);
    }
    if (GVariant* r = watcher.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", (*made)["quit"].get<int>(), "clicked",
                                                 g_variant_new_int32(0), 0u)))
      g_variant_unref(r);
    // Activate carries screen coordinates; 5 and 6 must come back as the position in the page's
    // event.
    if (GVariant* r = watcher.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                   g_variant_new("(ii)", 5, 6)))
      g_variant_unref(r);
    ASSERT_TRUE(wait_until(app, *window, "window.menuClicks.length === 1 && window.trayEvents.length === 1"));
    // The events are only returned here, having been waited for above. The title is changed while
    // the icon is hidden, and both changes are then read back over the bus.
    auto events = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const rid = await invoke('plugin:tray|get_by_id', { id: 'main-tray' });
      await invoke('plugin:tray|set_visible', { rid, visible: false });
      await invoke('plugin:tray|set_title', { rid, title: 'Hidden' });
      return { menu: window.menuClicks, tray: window.trayEvents };
    )");
    ASSERT_TRUE(events) << events.error();
    EXPECT_EQ((*events)["menu"], nlohmann::json::array({"quit"}));
    EXPECT_EQ((*events)["tray"], nlohmann::json::parse(
                                     R"([{"id":"main-tray","type":"Click","button":"Left","position":{"x":5,"y":6}}])"));
    // A hidden icon stays registered and answers queries; only its status changes.
    EXPECT_EQ(watcher.string_property(service, "Status"), "Passive");
    EXPECT_EQ(watcher.string_property(service, "Title"), "Hidden");

    // Removing the icon takes it off the bus.
    auto removed = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      await invoke('plugin:tray|remove_by_id', { id: 'main-tray' });
      return await invoke('plugin:tray|get_by_id', { id: 'main-tray' });
    )");
    EXPECT_EQ(removed, nlohmann::json(nullptr));
    // The name is given up asynchronously, so its owner is polled until it is gone.
    EXPECT_TRUE(test::eventually([&] { return !watcher.has_owner(service); }, std::chrono::seconds(30)));
  });
}

// Icons share one connection: the first serves at the plain paths and
// registers by its name, a second one at paths of its own, registered by its
// item's path (the watcher reads that as the sender's object). Both are
// readable and clickable; when the last goes, the connection goes.
TEST_F(CoreGroupsTest, TrayIconsShareOneConnectionAndStayApart) {
  test::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  run([&](const AppHandle& app) {
    StandInWatcher watcher(bus.address());
    auto window = main_window(app);
    ASSERT_TRUE(window);
    // The order matters: 'first' takes the plain paths, and 'second' has to get paths of its own.
    // Only 'second' has a menu.
    auto made = js(app, *window, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      window.trayEvents = [];
      await window.__QUORVEL_INTERNALS__.listen('tray-icon-event', (e) => window.trayEvents.push(e.payload));
      const [menu] = await invoke('plugin:menu|new', { kind: 'Menu', options: { items: [{ id: 'a', text: 'A' }] } });
      await invoke('plugin:tray|new', { options: { id: 'first', title: 'One' } });
      await invoke('plugin:tray|new', { options: { id: 'second', title: 'Two', menu: [menu, 'Menu'] } });
      return true;
    )");
    ASSERT_TRUE(made) << made.error();

    // Sorting by form makes the check independent of the order in which the two registrations
    // arrive; a leading slash marks a path.
    std::map<std::string, std::string> by_form;  // "name" or "path" -> what was registered
    std::string sender;
    for (int i = 0; i < 2; ++i) {
      auto registered = watcher.registered.pop();
      ASSERT_TRUE(registered);
      by_form[registered->first.starts_with("/") ? "path" : "name"] = registered->first;
      // In the first round there is no earlier sender to compare with.
      if (!sender.empty()) {
        EXPECT_EQ(registered->second, sender) << "one connection for both icons";
      }
      sender = registered->second;
    }
    // Two registrations of the same form would overwrite each other and leave one entry, so a size
    // of 2 proves one of each.
    ASSERT_EQ(by_form.size(), 2u);
    const std::string name = by_form["name"];
    const std::string path = by_form["path"];
    EXPECT_TRUE(name.starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-")) << name;
    EXPECT_TRUE(path.starts_with("/StatusNotifierItem/")) << path;
    EXPECT_EQ(watcher.string_property(name, "Id"), "first");
    // The second icon has no name of its own, so it is addressed by the connection's unique name
    // together with its path.
    EXPECT_EQ(watcher.string_property(sender, "Id", path.c_str()), "second");
    EXPECT_EQ(watcher.string_property(sender, "Title", path.c_str()), "Two");
    std::string menu_path;
    if (GVariant* value = watcher.property(sender, "Menu", path.c_str())) {
      // If the property cannot be read, `menu_path` stays empty and the prefix check below fails.
      menu_path = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    EXPECT_TRUE(menu_path.starts_with("/MenuBar/")) << menu_path;
    if (GVariant* layout = watcher.call(sender, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)))) {
      GVariant* tree = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(tree, 2);
      EXPECT_EQ(g_variant_n_children(children), 1u);
      g_variant_unref(children);
      g_variant_unref(tree);
      g_variant_unref(layout);
    }
    if (GVariant* r = watcher.call(sender, path.c_str(), "org.kde.StatusNotifierItem", "Activate",
                                   g_variant_new("(ii)", 1, 2)))
      g_variant_unref(r);
    ASSERT_TRUE(wait_until(app, *window, "window.trayEvents.length === 1"));
    auto events = js(app, *window, "return window.trayEvents;");
    ASSERT_TRUE(events) << events.error();
    // The click went to the second icon's path, so its id here shows that calls are told apart by
    // path on the shared connection.
    EXPECT_EQ((*events)[0]["id"], "second");

    // The first icon's going frees its name; the connection stays for the
    // second, whose going closes it.
    auto first_gone = js(app, *window, R"(
      await window.__QUORVEL_INTERNALS__.invoke('plugin:tray|remove_by_id', { id: 'first' });
      return true;
    )");
    ASSERT_TRUE(first_gone) << first_gone.error();
    EXPECT_TRUE(test::eventually([&] { return !watcher.has_owner(name); }, std::chrono::seconds(30)));
    // The unique name lives as long as the connection, so it shows that the connection is still
    // open although the first icon's name is gone.
    EXPECT_TRUE(watcher.has_owner(sender));
    EXPECT_EQ(watcher.string_property(sender, "Id", path.c_str()), "second");
    auto second_gone = js(app, *window, R"(
      await window.__QUORVEL_INTERNALS__.invoke('plugin:tray|remove_by_id', { id: 'second' });
      return true;
    )");
    ASSERT_TRUE(second_gone) << second_gone.error();
    // A unique name cannot be released on its own, so its disappearance means that the connection
    // was closed.
    EXPECT_TRUE(test::eventually([&] { return !watcher.has_owner(sender); }, std::chrono::seconds(30)));
  });
}

// Opens /dev/null until the descriptor table is full, then gives back all
// but `keep_free` of them; the rest stay open in `held`.
void fill_descriptors(std::vector<int>& held, int keep_free) {
  // Ends at the first failed open(), which happens once the table is full. New descriptors are
  // added to whatever `held` already contains, and the caller closes them.
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    held.push_back(fd);
  }
  // Stops early when `held` runs empty, so asking for more than was opened gives back all of them.
  for (int i = 0; i < keep_free && !held.empty(); ++i) {
    ::close(held.back());
    held.pop_back();
  }
}

// Runs in a child process with few descriptors: an icon made while only one
// descriptor is free fails with a clear error instead of ending the process,
// and icons made until the bound cost no descriptor each.
[[noreturn]] void child_fails(const char* why) {
  // _Exit runs no exit handlers and flushes no streams, hence the explicit flush. The status 1
  // differs from the 0 that the parent expects, and the parent then shows this text.
  std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void make_tray_icons_with_few_descriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  int highest = 0;
  // The limit applies to descriptor numbers, not to how many are open, so the highest one in use
  // is the base.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  // Leaves 63 numbers above the highest: if that is 9, the limit is 73 and 10 to 72 can still be
  // given out. A soft limit may not exceed the hard one, hence the min. Lowering it also keeps the
  // filling short.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(highest) + 64);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) child_fails("cannot lower the descriptor limit");

  // Built while descriptors are still available, so that only the making of the icon meets the
  // shortage.
  auto app = Builder().build(Context{});
  if (!app) child_fails("cannot build the application");
  std::vector<int> held;
  fill_descriptors(held, 1);
  auto starved = make_tray_icon(app->handle(), "starved");
  // Given back before the result is judged, so that the rest of the child can work normally again.
  for (int fd : held) ::close(fd);
  held.clear();
  if (starved) child_fails("an icon was made with one free descriptor");
  // The parent matches these lines on stderr word for word, so a change to them must be made in
  // the test below as well.
  std::fprintf(stderr, "starved: %s\n", starved.error().c_str());

  // With only 16 descriptors free, reaching 128 icons is possible only if an icon does not need
  // one of its own.
  fill_descriptors(held, 16);
  std::vector<std::shared_ptr<TrayIcon>> icons;
  std::string refused;
  // 1000 is only a stop for the loop; the refusal is expected at the 129th icon, after `icon-0` to
  // `icon-127`.
  for (int i = 0; i < 1000; ++i) {
    auto icon = make_tray_icon(app->handle(), "icon-" + std::to_string(i));
    if (!icon) {
      refused = icon.error();
      break;
    }
    // Keeping the pointer keeps the icon alive; dropped ones would free their places and the bound
    // would never be reached.
    icons.push_back(*icon);
  }
  std::fprintf(stderr, "made %zu icons, then: %s\n", icons.size(), refused.c_str());
  // One gone makes room for one more.
  icons.pop_back();
  // The last icon was released just before, leaving 127, so one more fits under the bound.
  auto again = make_tray_icon(app->handle(), "again");
  std::fprintf(stderr, "after one went: %s\n", again ? "made" : again.error().c_str());
  std::fflush(stderr);
  // Ends the child at once with the expected status, without destroying the icons or the
  // application.
  std::_Exit(0);
}

TEST(TrayDeathTest, DescriptorExhaustionNeverEndsTheProcessAndIconsAreBounded) {
  // In this style the child starts the test program afresh instead of continuing a fork, which
  // matters when the parent may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this body again up to the statement; it uses the
  // parent's bus, whose address it inherits, instead of starting a daemon
  // of its own that would outlive it.
  constexpr const char* kChildMarker = "QUORVEL_TRAY_TEST_PARENT_BUS";
  // Stays empty in the child, where the marker inherited through the environment is already set.
  std::optional<test::SessionBus> bus;
  if (!std::getenv(kChildMarker)) {
    bus.emplace();
    ASSERT_FALSE(bus->address().empty());
    ::setenv(kChildMarker, "1", 1);
  }
  // Exit status and output must both match. The pattern lists the child's three lines in order, so
  // it also fails when one is missing.
  EXPECT_EXIT(make_tray_icons_with_few_descriptors(), ::testing::ExitedWithCode(0),
              "starved: failed to reach the session bus for the tray icon: Too many open files\n"
              "made 128 icons, then: too many tray icons: at most 128 can exist at once\n"
              "after one went: made");
  ::unsetenv(kChildMarker);
}

TEST_F(CoreGroupsTest, WindowsShowTheDefaultIconUntilGivenTheirOwn) {
  Context context = shell::build_app_context(embedded_asset_record());
  // Taken before `context` is moved into run() at the end, after which it may not be read.
  const auto icon = context.default_icon;
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  run(
      [&](const AppHandle& app) {
        auto first = WindowBuilder(app, "main", "/").build();
        // The pages play no part here, so their loads are not waited for.
        auto second = WindowBuilder(app, "other", "/").build();
        ASSERT_TRUE(first && second);
        // Four pixels of four bytes, all 9, which cannot be confused with the default icon. Only
        // the second window receives it, so the first also shows that the change does not spread.
        ASSERT_TRUE((*second)->set_icon(std::vector<std::uint8_t>(2 * 2 * 4, 9), 2, 2));
        auto pixels = [&](const Window& window) {
          return on_main(app, [&] {
            // A window without an icon gives an empty vector, which fails the comparison instead
            // of dereferencing null.
            GdkPixbuf* shown = gtk_window_get_icon(gtk_of(window));
            if (!shown) return std::vector<std::uint8_t>();
            const guint8* data = gdk_pixbuf_read_pixels(shown);
            // Copied on the main thread, while the window still holds the pixbuf. The comparison
            // with tightly packed pixels works because rows of 4-byte pixels need no padding: 32 *
            // 4 = 128 bytes per row.
            return std::vector<std::uint8_t>(data, data + gdk_pixbuf_get_byte_length(shown));
          });
        };
        EXPECT_EQ(pixels(**first), std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()));
        EXPECT_EQ(pixels(**second), std::vector<std::uint8_t>(16, 9));
      },
      std::move(context));
}

}  // namespace
}  // namespace qv::framework
