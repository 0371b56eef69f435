// What a window tells the desktop about itself, read back from the server:
// the application's WM_CLASS, the process id, and the title in the
// encodings each title property's readers expect.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

// One window property as read from the server. Format 8 fills bytes, format 32 fills items; an
// absent property leaves both empty and type None.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
  std::vector<long> items;
};

Property read(::Display* d, ::Window w, const char* name) {
  Property p;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 4096 bytes are fetched. AnyPropertyType lets the
  // caller check the type itself, and the False before it keeps the property on the window.
  XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &p.type, &p.format, &count,
                     &remaining, &data);
  if (data && p.format == 8) p.bytes.assign(reinterpret_cast<const char*>(data), count);
  // Xlib returns format 32 data as an array of long, even where long is 64 bits wide, so the cast
  // must not be to a 32-bit type.
  if (data && p.format == 32) p.items.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
  if (data) XFree(data);
  return p;
}

TEST(X11Identity, WindowsCarryTheApplicationsClassThePidAndTheTitleInEachEncoding) {
  struct Row {
    const char* name;
    std::string title;
    std::string app_id, app_class;
    std::string wm_name_type;
    std::string instance, class_name;
  };
  // The title decides the WM_NAME type: Cyrillic does not fit Latin-1, so it needs COMPOUND_TEXT,
  // while plain "Veska" stays STRING. With no app_id the instance is the running program's short
  // name.
  const Row rows[] = {
      {"a Russian title", "Veska — чат с Анной", "veska-desktop", "Veska", "COMPOUND_TEXT", "veska-desktop", "Veska"},
      {"a Latin-1 title", "Veska", "veska-desktop", "Veska", "STRING", "veska-desktop", "Veska"},
      {"no application named", "Окно", "", "", "COMPOUND_TEXT", program_invocation_short_name, ""},
  };
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  auto* d = static_cast<::Display*>(platform->x_display());
  for (const Row& r : rows) {
    WindowOptions options;
    options.title = r.title;
    options.width = 120;
    options.height = 80;
    options.app_id = r.app_id;
    options.app_class = r.app_class;
    auto window = platform->open_window(WindowId{1}, options);
    ASSERT_TRUE(window.has_value()) << r.name;
    ::Window xid = x11_window_info(**window)->xid;
    // Waits until the server has handled all requests queued on this connection.
    XSync(d, False);

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d, xid, &hint)) << r.name;
    EXPECT_EQ(std::string(hint.res_name), r.instance) << r.name;
    // Without a class the id with a capital first letter stands for it.
    std::string expected_class = r.class_name;
    if (expected_class.empty()) {
      expected_class = r.instance;
      // Just the first byte changes. The inner cast matters because toupper is undefined for
      // negative char values.
      expected_class[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(expected_class[0])));
    }
    EXPECT_EQ(std::string(hint.res_class), expected_class) << r.name;
    XFree(hint.res_name);
    XFree(hint.res_class);

    Property pid = read(d, xid, "_NET_WM_PID");
    EXPECT_EQ(pid.type, XA_CARDINAL) << r.name;
    // Stops the test here unless there is exactly one item, since items[0] is read next.
    ASSERT_EQ(pid.items.size(), 1u) << r.name;
    EXPECT_EQ(pid.items[0], static_cast<long>(getpid())) << r.name;
    EXPECT_EQ(read(d, xid, "WM_CLIENT_MACHINE").type, XA_STRING) << r.name;

    Property net_name = read(d, xid, "_NET_WM_NAME");
    // UTF8_STRING has no predefined constant as XA_STRING does, so its atom is looked up by name.
    EXPECT_EQ(net_name.type, XInternAtom(d, "UTF8_STRING", False)) << r.name;
    EXPECT_EQ(net_name.bytes, r.title) << r.name;

    // WM_NAME is in the type it says, and decodes back to the title.
    Property wm_name = read(d, xid, "WM_NAME");
    // Must stop on None: XGetAtomName would raise a BadAtom error, and Xlib's default handler
    // exits the process.
    ASSERT_NE(wm_name.type, static_cast<Atom>(None)) << r.name;
    char* type_name = XGetAtomName(d, wm_name.type);
    EXPECT_EQ(std::string(type_name), r.wm_name_type) << r.name;
    XFree(type_name);
    XTextProperty text{};
    ASSERT_TRUE(XGetWMName(d, xid, &text)) << r.name;
    char** list = nullptr;
    int count = 0;
    // A positive result would count characters that could not be converted, so requiring Success
    // also demands a lossless title.
    ASSERT_EQ(Xutf8TextPropertyToTextList(d, &text, &list, &count), Success) << r.name;
    ASSERT_EQ(count, 1) << r.name;
    EXPECT_EQ(std::string(list[0]), r.title) << r.name;
    // This frees the list with its strings; the property's own buffer is a separate allocation.
    XFreeStringList(list);
    XFree(text.value);
  }
}

}  // namespace
}  // namespace veska::linux_backend
