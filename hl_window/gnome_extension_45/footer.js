
export default class HourloomWindowExtension extends Extension {
    enable() {
        this._export = new ActiveWindowExport();
        this._export.enable();
    }

    disable() {
        this._export?.disable();
        this._export = null;
    }
}
