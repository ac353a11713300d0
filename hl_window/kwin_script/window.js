// Runs inside KWin: tells a program of ours the active window, its caption and its fullscreen
// state at each change, and once at the start. The program writes this file out with its own
// bus connection's name in place of HOURLOOM_WATCHER before KWin loads it, so that each program
// that watches hears its own script alone.
var watcher = "HOURLOOM_WATCHER";

function report(client) {
  if (client) {
    callDBus(watcher, "/org/hourloom/Window", "org.hourloom.Window1", "Active", true,
             String(client.resourceClass), String(client.caption), client.fullScreen === true);
  } else {
    callDBus(watcher, "/org/hourloom/Window", "org.hourloom.Window1", "Active", false, "", "",
             false);
  }
}

function follow(client) {
  var ifActive = function () {
    if (workspace.activeClient === client) report(client);
  };
  client.captionChanged.connect(ifActive);
  client.fullScreenChanged.connect(ifActive);
}

workspace.clientList().forEach(follow);
workspace.clientAdded.connect(follow);
workspace.clientActivated.connect(report);
report(workspace.activeClient);
