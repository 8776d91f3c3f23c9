// The Bell's panel, in the band right of the product's title: a knob for the tone of the Bell's
// filter, a label that a timer keeps up to date, and a button that switches between the Bell and
// the product's Clavinet. Its look is ui/bell.properties.
//
// "main" and "whenClosed" are global functions, shared with the product and every other package.
// The product's ui/scripts/main.js defines both anew at each opening of the editor, before this
// file runs; this file wraps them, so that the product's front end is still built and still hears
// of the close. A preset load makes every module again, which cuts the module objects a script
// holds: the panel asks for the filter each time it needs it.
(function () {
    var productMain = typeof main == "function" ? main : null;
    var productClosed = typeof whenClosed == "function" ? whenClosed : null;
    var timer = null;

    // The Bell's filter; null while another preset plays.
    function tone() {
        return plugin.getEffect("Bell.tone");
    }

    function statusText() {
        var filter = tone();
        if (!filter)
            return "Bell: off";
        return "Bell: tone " + filter.getParameterDisplay(5, filter.getParameter(5));
    }

    // Loads the content's preset of that file name ("Bell.krvp"), when it has one.
    function loadPreset(content, name) {
        for (var i = 0; content && i < content.numPresets; i++)
            if (content.getPreset(i) == name) {
                content.loadPreset(i);
                return;
            }
    }

    function addPanel() {
        var panel = new Panel("bell.panel");
        window.addView(panel);

        // Bound to no host parameter: the knob sets the filter's "Cutoff", its parameter 5.
        var knob = new Knob("bell.tone", -1);
        panel.addView(knob);
        knob.whenChanged = function (value) {
            var filter = tone();
            if (filter)
                filter.setParameter(5, value);
        };
        knob.whenPresetChanged = function () {
            var filter = tone();
            this.value = filter ? filter.getParameter(5) : 0.5;
        };
        knob.whenPresetChanged();

        var label = new TextBox("bell.status", -1);
        panel.addView(label);
        label.text = statusText();
        timer = plugin.createTimer("", 250);
        timer.tick = function () {
            label.text = statusText();
            return "again"; // "" would end the timer
        };

        var button = new Button("bell.on", -1);
        panel.addView(button);
        button.whenPresetChanged = function () {
            this.value = plugin.getLayer("Bell") ? 1 : 0;
        };
        button.whenPresetChanged();
        button.whenSet = function () {
            loadPreset(plugin.getExpansionById("BELL"), "Bell.krvp");
        };
        button.whenUnset = function () {
            loadPreset(plugin.getExpansion(0), "Clavinet.krvp");
        };
    }

    main = function () {
        if (productMain)
            productMain.apply(this, arguments);
        addPanel();
    };

    whenClosed = function () {
        if (timer)
            timer.abort();
        timer = null;
        if (productClosed)
            productClosed.apply(this, arguments);
    };
})();
