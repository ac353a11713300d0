// For the tests of a headless Shell: a Shell starts with the overview shown, where no window
// gets the focus, and its own interfaces for focusing windows or input are closed to tests.
'use strict';

const {Clutter, Gio, GLib} = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `<node>
  <interface name="org.hourloom.TestShell">
    <method name="Activate">
      <arg type="s" name="title" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="MovePointer"/>
    <method name="Ready">
      <arg type="b" name="ready" direction="out"/>
    </method>
    <method name="TopBarItems">
      <arg type="as" name="names" direction="out"/>
    </method>
  </interface>
</node>`;

class TestShell {
    constructor() {
        this._dbus = null;
        this._ownerId = 0;
        this._startup = 0;
        this._pointer = null;
    }

    enable() {
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(this._startup);
                this._startup = 0;
                Main.overview.hide();
            });
        } else {
            Main.overview.hide();
        }
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._dbus.export(Gio.DBus.session, '/org/hourloom/TestShell');
        this._ownerId = Gio.bus_own_name(Gio.BusType.SESSION, 'org.hourloom.TestShell',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        this._startup = 0;
        if (this._ownerId)
            Gio.bus_unown_name(this._ownerId);
        this._ownerId = 0;
        if (this._dbus)
            this._dbus.unexport();
        this._dbus = null;
        this._pointer = null;
    }

    // Focuses the first window titled `title`, as a click on it would.
    Activate(title) {
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_title() === title) {
                Main.activateWindow(window, global.get_current_time());
                return true;
            }
        }
        return false;
    }

    // Input from a virtual pointer, which the idle monitor counts as the user's.
    MovePointer() {
        if (!this._pointer) {
            const seat = Clutter.get_default_backend().get_default_seat();
            this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        }
        this._pointer.notify_relative_motion(GLib.get_monotonic_time(), 5, 5);
    }

    // Started, with the overview hidden: windows can have the focus. An overview still shown
    // (its start-up animation may show it after the hide on "startup-complete") is hidden.
    Ready() {
        if (Main.layoutManager._startingUp)
            return false;
        if (Main.overview.visible || Main.overview.animationInProgress) {
            Main.overview.hide();
            return false;
        }
        return true;
    }

    // The indicators of the top bar that are shown.
    TopBarItems() {
        return Object.entries(Main.panel.statusArea)
            .filter(([_name, indicator]) => indicator && indicator.visible)
            .map(([name]) => name);
    }
}

function init() {
    return new TestShell();
}
