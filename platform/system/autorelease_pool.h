// The scope of an autorelease pool of the object runtime (what @autoreleasepool opens). Objects
// here are released by their owners and none is ever autoreleased, so leaving the scope frees
// nothing; callers still open it where the platform's transient objects would pile up.
#pragma once

class NSAutoreleasePoolScope {
 public:
  NSAutoreleasePoolScope() {}
  ~NSAutoreleasePoolScope() {}  // user-provided: a scope object is never "unused"
  NSAutoreleasePoolScope(const NSAutoreleasePoolScope&) = delete;
  NSAutoreleasePoolScope& operator=(const NSAutoreleasePoolScope&) = delete;
};
