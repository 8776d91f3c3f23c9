// The product's front end: three panels. The first holds one knob per continuous parameter of the
// clavinet, each with its name above and its value below; the second the two pickup switches,
// each with the text of its state beside it, and the Wah Mode selector; the third the wheels and
// the keyboard. The output meter stands beside the first two. Controls are bound by the
// parameter's id (the engine sets one global per id holding its index). Positions and looks are
// in ui/look.properties, under each item's name.

var global = this;

// The continuous parameters, in the order of the knob panel: the sound in the first row, the
// pickups and the wah in the second.
var knobIds = ["level", "attack", "release", "brightness", "damping", "click",
               "pickup1", "pickup2", "wahrez", "wahlow", "wahrange", "wahmanual"];
// The parameters that are on or off.
var switchIds = ["pickupab", "pickupcd"];
// Wah Mode's four states: the instrument's own text for each and the value a choice sends. The
// instrument plays OFF below 0.25, AUTO from 0.25, FOLLOW from 0.5 and MANUAL from 0.75 (host
// values are single precision); the drop-down shows the entry nearest the host's value, the first
// of two equally near. So the midpoint of each two neighbours lies just under the limit of their
// modes: at or above the largest single-precision value below it (which then shows the lower
// mode) and below the limit itself (which shows the upper one). The middles of the four ranges
// would put the midpoints on the limits; AUTO's middle moved down by 2^-25 and MANUAL's by 2^-24
// (one step of single precision there) puts them at 0.25 - 2^-26, 0.5 - 2^-26 and 0.75 - 2^-25,
// and every value still lies inside its own mode's range.
var wahModes = [["OFF", 0.125], ["AUTO", 0.375 - Math.pow(2, -25)], ["FOLLOW", 0.625],
                ["MANUAL", 0.875 - Math.pow(2, -24)]];

function addPanel(name) {
    var panel = new Panel(name);
    window.addView(panel);
    return panel;
}

// A caption: a text box bound to no parameter.
function addCaption(panel, name, text) {
    var caption = new TextBox(name, -1);
    panel.addView(caption);
    caption.text = text;
    return caption;
}

function addKnob(panel, id) {
    var index = global[id];
    addCaption(panel, "label." + id, plugin.getParameterName(index));
    panel.addView(new Knob("knob." + id, index));
    panel.addView(new ParameterDisplayer("display." + id, index));
}

// The switch shows on or off; the text beside it says what that means for this parameter.
function addSwitch(panel, id) {
    var index = global[id];
    addCaption(panel, "label." + id, plugin.getParameterName(index));
    panel.addView(new Button("switch." + id, index));
    panel.addView(new ParameterDisplayer("state." + id, index));
}

function addWahMode(panel) {
    addCaption(panel, "label.wahmode", plugin.getParameterName(wahmode));
    var selector = new DropDown("dropDown.wahmode", wahmode);
    panel.addView(selector);
    for (var i = 0; i < wahModes.length; i++)
        selector.addEntry(wahModes[i][0], wahModes[i][1]);
}

// The performance widgets exist only in builds that have their script classes.
function addPerformanceWidgets(panel) {
    if (typeof Modwheel !== "undefined") {
        addCaption(panel, "label.modWheel", "Mod");
        panel.addView(new Modwheel("modWheel"));
    }
    if (typeof Pitchwheel !== "undefined") {
        addCaption(panel, "label.pitchWheel", "Pitch");
        panel.addView(new Pitchwheel("pitchWheel"));
    }
    if (typeof Keyboard !== "undefined")
        panel.addView(new Keyboard("keyboard"));
    if (typeof VuMeter !== "undefined") {
        var meter = new VuMeter("outputMeter");
        window.addView(meter);
        meter.channel = 0;
        meter.provider = "plugin.output";
    }
}

function main() {
    addCaption(window, "title", "Plinkette 2");
    var knobs = addPanel("knobPanel");
    for (var i = 0; i < knobIds.length; i++)
        addKnob(knobs, knobIds[i]);
    var switches = addPanel("switchPanel");
    for (var j = 0; j < switchIds.length; j++)
        addSwitch(switches, switchIds[j]);
    addWahMode(switches);
    addPerformanceWidgets(addPanel("keyboardPanel"));
}

// The editor closes: the items go with it, nothing to keep.
function whenClosed() {
}
