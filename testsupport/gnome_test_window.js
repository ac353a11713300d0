// A GTK 4 window for the tests of a headless Shell: gjs gnome_test_window.js APP_ID TITLE.
// Its application's actions on the session bus change it: "set-title" (a string) and
// "fullscreen" (a boolean). It prints "shown" once its window is mapped.
imports.gi.versions.Gtk = '4.0';
const {Gio, GLib, Gtk} = imports.gi;

const [appId, title] = ARGV;
const app = new Gtk.Application({application_id: appId});
app.connect('activate', () => {
    const window = new Gtk.ApplicationWindow({application: app, title, default_width: 300,
        default_height: 200});
    const setTitle = new Gio.SimpleAction({name: 'set-title', parameter_type: new GLib.VariantType('s')});
    setTitle.connect('activate', (_action, value) => window.set_title(value.unpack()));
    app.add_action(setTitle);
    const fullscreen = new Gio.SimpleAction({name: 'fullscreen', parameter_type: new GLib.VariantType('b')});
    fullscreen.connect('activate', (_action, value) => {
        if (value.unpack())
            window.fullscreen();
        else
            window.unfullscreen();
    });
    app.add_action(fullscreen);
    window.connect('map', () => print('shown'));
    window.present();
});
app.run([]);
