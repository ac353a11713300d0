// The main bundle's identifier on macOS, through the Objective-C runtime: notifications are
// attributed to the bundle, and a command-line program has none of its own.
#include <CoreFoundation/CoreFoundation.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include "hl_core/log.hpp"
#include "hl_notify/cli.hpp"

namespace hl_notify {

namespace {
constexpr const char* kBundleIdentifier = "org.hourloom.hl-notify";
}  // namespace

void init_macos() {
  SPDLOG_LOGGER_INFO(hl_core::get_logger("hl_notify.main"), "Setting NSBundle for macOS");
  using Send = id (*)(id, SEL);
  using SendSet = void (*)(id, SEL, id, id);
  id bundle = reinterpret_cast<Send>(objc_msgSend)(
      reinterpret_cast<id>(objc_getClass("NSBundle")), sel_registerName("mainBundle"));
  id info = reinterpret_cast<Send>(objc_msgSend)(bundle, sel_registerName("infoDictionary"));
  CFStringRef key = CFSTR("CFBundleIdentifier");
  CFStringRef value =
      CFStringCreateWithCString(nullptr, kBundleIdentifier, kCFStringEncodingUTF8);
  reinterpret_cast<SendSet>(objc_msgSend)(info, sel_registerName("setObject:forKey:"),
                                          reinterpret_cast<id>(const_cast<void*>(
                                              static_cast<const void*>(value))),
                                          reinterpret_cast<id>(const_cast<void*>(
                                              static_cast<const void*>(key))));
  CFRelease(value);
}

}  // namespace hl_notify
