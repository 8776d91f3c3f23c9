// The product's script side. The engine evaluates beginEdit(i) and endEdit(i) around every host
// edit of a parameter, so both must exist; the product keeps the parameters being edited, which
// the editor's widgets read to show an edit in progress.
var editing = {};

function beginEdit(index) {
    editing[index] = true;
}

function endEdit(index) {
    delete editing[index];
}

function isEditing(index) {
    return editing[index] === true;
}

// A preset load ends any edit the host did not close: its values are the preset's now.
plugin.whenPresetChanged = function () {
    editing = {};
};
