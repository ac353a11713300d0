// The part of CoreGraphics our macOS files use (events and their taps, the window list, the
// displays and the session), declared by us: there is no Apple SDK here. Fixed-type enums as the
// framework's own headers have them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double CGFloat;
typedef struct CGPoint {
  CGFloat x;
  CGFloat y;
} CGPoint;
typedef struct CGSize {
  CGFloat width;
  CGFloat height;
} CGSize;
typedef struct CGRect {
  CGPoint origin;
  CGSize size;
} CGRect;

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
typedef uint64_t CGEventMask;
#define CGEventMaskBit(type) ((CGEventMask)1 << (type))

typedef enum : uint32_t {
  kCGEventNull = 0,
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
  kCGEventRightMouseDragged = 7,
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  kCGEventScrollWheel = 22,
  kCGEventOtherMouseDown = 25,
  kCGEventOtherMouseUp = 26,
  kCGEventOtherMouseDragged = 27,
} CGEventType;
#define kCGAnyInputEventType ((CGEventType)(~0u))

typedef enum : int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
} CGEventSourceStateID;

typedef enum : uint32_t {
  kCGHIDEventTap = 0,
  kCGSessionEventTap = 1,
  kCGAnnotatedSessionEventTap = 2,
} CGEventTapLocation;

typedef enum : uint32_t {
  kCGHeadInsertEventTap = 0,
  kCGTailAppendEventTap = 1,
} CGEventTapPlacement;

typedef enum : uint32_t {
  kCGEventTapOptionDefault = 0,
  kCGEventTapOptionListenOnly = 1,
} CGEventTapOptions;

typedef enum : uint32_t {
  kCGScrollWheelEventDeltaAxis1 = 11,
  kCGScrollWheelEventDeltaAxis2 = 12,
} CGEventField;

typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type,
                                         CGEventRef event, void* user_info);

CFTimeInterval CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID state,
                                                      CGEventType type);
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place,
                               CGEventTapOptions options, CGEventMask events,
                               CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
CGPoint CGEventGetLocation(CGEventRef event);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);

// The windows on screen, front to back, each a dictionary of the keys below.
typedef uint32_t CGWindowID;
#define kCGNullWindowID ((CGWindowID)0)
typedef uint32_t CGWindowListOption;
enum : CGWindowListOption {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1 << 0,
  kCGWindowListExcludeDesktopElements = 1 << 4,
};
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to);
extern const CFStringRef kCGWindowLayer;
extern const CFStringRef kCGWindowBounds;
extern const CFStringRef kCGWindowAlpha;
extern const CFStringRef kCGWindowOwnerName;
extern const CFStringRef kCGWindowName;
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dictionary, CGRect* rect);

typedef uint32_t CGDirectDisplayID;
typedef int32_t CGError;
CGError CGGetDisplaysWithPoint(CGPoint point, uint32_t capacity, CGDirectDisplayID* displays,
                               uint32_t* count);
CGRect CGDisplayBounds(CGDirectDisplayID display);

// The login session of the window server; null outside of one.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);

#ifdef __cplusplus
}
#endif
