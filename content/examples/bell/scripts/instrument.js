// The Bell's instrument. Its preset "Bell" (presets/Bell.krvp) is an instrument without modules:
// once it is loaded, this hook fills it with a layer whose sampler plays the package's
// multisample "<BELL>/Bell" under an envelope, through two effects, a low-pass filter
// ("Bell.tone", which the panel's knob turns) and a chorus. A state saved since holds these
// modules, so the hook finds the layer and leaves the instrument as it is.
//
// The preset is known by its tag "<BELL>", which every state and user preset saved from it keeps,
// not by its program name: saving a user preset renames the program, and another preset may be
// named "Bell" too.
//
// "plugin.whenPresetChanged" is one slot, shared with the product and every other package: the
// hook keeps the function it found there and calls it first, so that theirs still run. The rest
// stays inside the function, out of the scope that the scripts of all contents share.
(function () {
    function build() {
        if (plugin.tags.indexOf("<BELL>") < 0 || plugin.getLayer("Bell"))
            return;
        if (!plugin.addLayer(null, "Bell"))
            return;
        var sampler = plugin.addOscillator("@Sampler", "Bell.sampler", "Bell");
        sampler.multisample = "<BELL>/Bell";
        plugin.addModulator("@ADSR", "Bell.envelope", "Bell");
        plugin.addEffect("@TRF0", "Bell.tone", "Bell");
        plugin.addEffect("@Chorus", "Bell.chorus", "Bell");
    }

    var previous = plugin.whenPresetChanged;
    plugin.whenPresetChanged = function () {
        if (previous)
            previous.apply(this, arguments);
        build();
    };
})();
