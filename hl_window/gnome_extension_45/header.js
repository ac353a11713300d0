// The focused window for Hourloom's window watcher: its application id, class, title and
// fullscreen state on the session bus, with a signal at each change. GNOME Shell has no public
// interface for the focused window, so the watcher reads it from here. The form of Shell 45 and
// later (ES modules); the body is that of ../gnome_extension/extension.js.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

