// The focused window for Hourloom's window watcher: its application id, class, title and
// fullscreen state on the session bus, with a signal at each change. GNOME Shell has no public
// interface for the focused window, so the watcher reads it from here.
'use strict';

const {Gio, GLib, Shell} = imports.gi;

// BEGIN shared with the form of Shell 45 and later (gnome_extension_45/), made by the build.
const BUS_NAME = 'org.hourloom.ActiveWindow';
const OBJECT_PATH = '/org/hourloom/ActiveWindow';

// Get and Changed carry the same state: a serial that grows with each change (so that a
// reader can tell an answer from an older signal), whether a window has the focus, its
// application id, its class (the app_id on Wayland), its title, and whether it is fullscreen.
const INTERFACE = `<node>
  <interface name="org.hourloom.ActiveWindow">
    <method name="Get">
      <arg type="t" name="serial" direction="out"/>
      <arg type="b" name="focused" direction="out"/>
      <arg type="s" name="app_id" direction="out"/>
      <arg type="s" name="wm_class" direction="out"/>
      <arg type="s" name="title" direction="out"/>
      <arg type="b" name="fullscreen" direction="out"/>
    </method>
    <signal name="Changed">
      <arg type="t" name="serial"/>
      <arg type="b" name="focused"/>
      <arg type="s" name="app_id"/>
      <arg type="s" name="wm_class"/>
      <arg type="s" name="title"/>
      <arg type="b" name="fullscreen"/>
    </signal>
  </interface>
</node>`;

class ActiveWindowExport {
    constructor() {
        this._serial = 0;
        this._window = null;
        this._windowSignals = [];
        this._displaySignal = 0;
        this._ownerId = 0;
        this._dbus = null;
    }

    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._displaySignal = global.display.connect('notify::focus-window',
            () => this._follow(global.display.focus_window));
        this._follow(global.display.focus_window);
        this._ownerId = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        if (this._ownerId) {
            Gio.bus_unown_name(this._ownerId);
            this._ownerId = 0;
        }
        if (this._displaySignal) {
            global.display.disconnect(this._displaySignal);
            this._displaySignal = 0;
        }
        this._forget();
        if (this._dbus) {
            this._dbus.unexport();
            this._dbus = null;
        }
    }

    Get() {
        return this._state();
    }

    _state() {
        const window = this._window;
        if (!window)
            return [this._serial, false, '', '', '', false];
        // The application's desktop file id; none for a window that the Shell matched with
        // no application (its "window:N" ids are its own).
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const appId = app && !app.is_window_backed() ? app.get_id() : '';
        return [
            this._serial,
            true,
            appId || '',
            window.get_wm_class() || '',
            window.get_title() || '',
            window.is_fullscreen(),
        ];
    }

    _follow(window) {
        if (window !== this._window) {
            this._forget();
            this._window = window;
            if (window) {
                for (const name of ['notify::title', 'notify::fullscreen', 'notify::wm-class'])
                    this._windowSignals.push(window.connect(name, () => this._changed()));
                // A window that goes is forgotten at once, before the next one has the focus.
                this._windowSignals.push(window.connect('unmanaged', () => {
                    this._forget();
                    this._changed();
                }));
            }
        }
        this._changed();
    }

    _forget() {
        if (this._window) {
            for (const id of this._windowSignals)
                this._window.disconnect(id);
        }
        this._windowSignals = [];
        this._window = null;
    }

    _changed() {
        this._serial += 1;
        if (this._dbus) {
            this._dbus.emit_signal('Changed',
                new GLib.Variant('(tbsssb)', this._state()));
        }
    }
}

// END shared

function init() {
    return new ActiveWindowExport();
}
