// The product's front end: one knob per continuous parameter of the clavinet and one switch per
// on/off parameter, each bound by the parameter's id (the engine sets one global per id holding
// its index), with its name above and its value below; the keyboard, the two wheels and the
// output meter. Positions and looks are in ui/look.properties, under each item's name.

var global = this;

// The continuous parameters, in the order of the panel (six in the first row, five in the second).
var knobIds = ["level", "attack", "release", "brightness", "damping", "pickup1",
               "pickup2", "wahrez", "wahlow", "wahrange", "wahmanual"];
// The parameters that are on or off.
var switchIds = ["pickupab", "pickupcd", "click", "wahmode"];

// A caption: a text box bound to no parameter.
function addCaption(name, text) {
    var caption = new TextBox(name, -1);
    window.addView(caption);
    caption.text = text;
    return caption;
}

function addKnob(id) {
    var index = global[id];
    addCaption("label." + id, plugin.getParameterName(index));
    window.addView(new Knob("knob." + id, index));
    window.addView(new ParameterDisplayer("display." + id, index));
}

function addSwitch(id) {
    var index = global[id];
    window.addView(new Button("switch." + id, index));
    addCaption("switchLabel." + id, plugin.getParameterName(index));
}

// The performance widgets exist only in builds that have their script classes.
function addPerformanceWidgets() {
    if (typeof Keyboard !== "undefined")
        window.addView(new Keyboard("keyboard"));
    if (typeof Modwheel !== "undefined")
        window.addView(new Modwheel("modWheel"));
    if (typeof Pitchwheel !== "undefined")
        window.addView(new Pitchwheel("pitchWheel"));
    if (typeof VuMeter !== "undefined") {
        var meter = new VuMeter("outputMeter");
        window.addView(meter);
        meter.channel = 0;
        meter.provider = "plugin.output";
    }
}

function main() {
    addCaption("title", "Plinkette 2");
    for (var i = 0; i < knobIds.length; i++)
        addKnob(knobIds[i]);
    for (var j = 0; j < switchIds.length; j++)
        addSwitch(switchIds[j]);
    addPerformanceWidgets();
}

// The editor closes: the items go with it, nothing to keep.
function whenClosed() {
}
