#pragma once

namespace quenza {

// The application's Bluetooth authorisation as the permission functions read
// it: 0 not determined, 1 restricted, 2 denied, 3 granted.
// Threads: any thread; implementations guard their own state.
class AuthorizationProvider {
public:
    virtual ~AuthorizationProvider() = default;
    virtual int authorization() = 0;
    // Makes the permission central; the permission code calls it once per
    // process. Making it is what makes the system ask the user when the user
    // has not decided yet.
    virtual void createPermissionCentral() = 0;
    // The state of the permission central (5 = powered on); asking may be
    // what makes the system show its prompt.
    virtual int centralState() = 0;
    virtual void startScan() = 0;
    virtual void stopScan() = 0;
};

}  // namespace quenza
