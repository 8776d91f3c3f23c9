// The seeds of the script readers and of what scripts reach: the script tests' texts, the module
// script class tests' texts, file URLs and a server's answers ("getRemoteFile"), and the paths a
// script makes file systems on.
#include "fuzz/seeds/SeedSupport.h"

#include <string>

namespace KrvSeeds {

// ---- Scripts ----

// Texts of the script tests: values, errors of every kind, recursion, timers and the owner's object.
void scriptSeeds()
{
    // Each entry is one whole script, and the value of its last expression is its result: the loop
    // text ends in `s`, which is 0 + 1 + ... + 99 = 4950. Several entries fail on purpose at
    // different points: `foo(` never gets past the parser, `down()` recurses until the stack gives
    // out, and the object thrown in the fourth entry throws again when it is turned into text.
    const char* const texts[] = {
        "1+1",
        "foo(",
        "throw new RangeError('too far')",
        "throw { toString: function () { throw new Error('no text'); } }",
        "throw null",
        "function down() { return down() + 1; } down()",
        "var kept = 1; typeof kept",
        "alert('hello'); debug('x'); sleep(1)",
        "try { debug(); } catch (e) { e.name + ': ' + e.message }",
        "var t = plugin.createTimer('1', 10); t.ms = -5; t.code = ''; t.abort(); t.ms",
        "plugin.createTimer('1', 10); plugin.createTimer('', 20); typeof plugin.createTimer",
        "Object.freeze(plugin); Object.isFrozen(plugin)",
        "var s = 0; for (var i = 0; i < 100; i++) { s += i; } s",
        "JSON.stringify({a: [1, 2, {b: 'c'}], d: /x+/g.test('xx')})",
        "(function () { try { sleep('x'); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()",
    };
    // The index becomes the file name, "text0" for `1+1` up to "text14" for the last entry. A new
    // text added at the end keeps the names of the others, while one put in the middle shifts
    // every name after it.
    int i = 0;
    for (const char* text : texts)
        seed("script", "text" + std::to_string(i++), text);
}

// Texts of the module script class tests: every member family, indices at and past the ends,
// renames, level moves and objects kept past forget.
void moduleScriptSeeds()
{
    // The comma ends a script, not the line: neighbouring literals without one are joined, so the
    // third entry is a single script over two lines, and a forgotten comma would silently merge
    // two seeds. The scripts use `fx`, `layer`, `group`, `smp`, `mod`, `curve` and `window`
    // without declaring them, so whoever runs them has to supply these globals, or a script ends
    // at its first use of one.
    const char* const texts[] = {
        "fx.bypassed = true; fx.getParameter(0)",
        "fx.setParameter(4, 0.5); fx.getParameterDisplay(4, 0.25) + fx.getParameterName(3)",
        "fx.setParameter(3, 2); fx.setParameter(4, -Infinity); try { fx.setParameter(2, NaN) } catch (e) {} "
        "layer.setParameter(3, NaN)",
        "smp.setParameter(11, 1e39); mod.setParameter(1, -0.5); fx.getParameterDisplay(3, NaN)",
        "curve.setStepValue(3, NaN); mod.setLinkAmount(0, Infinity); mod.setLinkRange(0, NaN, 1)",
        "fx.getParameter(5)",
        "fx.uid = 'mod'; fx.uid = 'fresh'; mod.getLinkTarget(0)",
        "layer.uid = 'keys'; layer.getModuleByName('Test Fx')",
        "mod.createLink(1, 'curve', 7); mod.setLinkRange(1, 0.2, 0.4); mod.numLinks",
        "mod.removeLink(0); mod.removeLink(0); mod.getLinkAmount(0)",
        "mod.enableLink(0, false); mod.setLinkAmount(0, -3); mod.getModulatorOutput(1) + mod.getOutputName(2)",
        "curve.randomize(); curve.fractalize(1e30); curve.normalize(); curve.getStepValue(511)",
        "curve.drawStart(NaN, 2); curve.drawMove(-1e9, 0.5); curve.drawMove(1e9, -4); curve.setStepValue(512, 1)",
        "curve.surpriseMe(); curve.smooth(); curve.clear(); curve.getStepValue(-1)",
        "fx.processingLevel = 0; fx.processingLevel = 7; fx.processingLevel",
        "fx.settings = '{\"x\": 1'; fx.settings",
        "fx.setProgramState(fx.getProgramState()); fx.setProgramState('{\"parameters\": [2, -1, 1e40]}')",
        "var k = fx; fx.forget(); try { k.uid } catch (e) { e.message }",
        "layer.polyphony = -5; layer.polyphony = 1e9; layer.exclusiveZone = 3; layer.layerEnvelope",
        "group.getModuleByName(''); fx.getChildModules(''); fx.getPanelPresets('../..')",
        "fx.presetParameters = 3; fx.getPresetParametersName(-9); fx.stash = 'x'; fx.presetName = 'p'",
        // The editor's panel items under "window".
        "var k = new Knob('k', 5); k.vstParameter = 3; k.vstParameterOffset = 2; window.addView(k); "
        "k.alpha = 2; k.xcenter",
        "var p = new Panel('p'); var q = new Panel('q'); p.addView(q); q.addView(p); window.addView(p); p.removeAll()",
        "var t = new TabbedPanel('t'); var a = new Knob('a', 1); t.addTab(a); t.addTab(a); window.addView(t); "
        "t.activeTab = 0; window.removeView(t); a.value",
        "var b = new Button('b', 2); window.addView(b); b.whenClick = function () { window.removeView(b); }; "
        "b.click(); b.x",
        "var d = new DropDown('d', 1); d.addEntry('x', 0.5); d.current = 9; d.getEntry(-1) + d.currentValue + d.text",
        "var s = new ScrollingPanel('s'); s.setContainerSize(1e9, -5); s.horizontalScroll = NaN; "
        "s.addView(new Fader('f', 99))",
        "var w = new Waveform('w'); w.zoom = 1e30; w.scroll = -1; w.setSample(9, 9, 1); window.registerView(w); "
        "w.setModal()",
        "window.notifyEvent('whenPresetChanged'); window.getControls('k').length + window.refreshControls()",
        "var lone = new TextBox('lone', -1); lone.text = 'x'; lone.getStringWidth('\\uFFFF'); lone.toFrameX(1e10)",
        "var r = smp.getRegion(1); smp.setSampleStart(1, 1900); smp.setSampleEnd(1, 1e12); "
        "smp.getSampleStart(1) + smp.getSampleEnd(-1) + r.sample",
        "var r = smp.addRegion(); r.sample = 'plain.krvs'; r.reverse = true; smp.addRegion(); r.sample",
        "smp.multisample = 'Solo'; smp.multisample = '../x'; smp.multisample = '<FUZZ>/Kit'; smp.numRegions",
        "var r = smp.getRegion(0); r.sample = '../../etc/passwd'; r.sample = 'C:/x.krvs'; r.sample = 'sliced.krvs'",
        "smp.audition(0); smp.audition(-1); smp.audition(99); smp.baseKeyMode = true; smp.getRegion(0).sample",
        "smp.setProgramState(smp.getProgramState()); smp.processingLevel = 1; smp.getRegion(5)",
        "var k = smp.getRegion(0); smp.forget(); smp = null; k.reverse = true",
    };
    // The numbering starts at "text0" again, as in scriptSeeds. The names do not collide because
    // seed() puts each target in a sub-folder of its own.
    int i = 0;
    for (const char* text : texts)
        seed("module_script", "text" + std::to_string(i++), text);
}

// ---- File URLs ----

void fileUrlSeeds()
{
    // Several entries change their meaning only once they are decoded: %2e%2e becomes "..", %5c a
    // backslash and %00 a zero byte. The zero byte has to stay percent-encoded here, because a
    // real one would end the C string and cut off ".png". Other entries vary the form of the URL:
    // one slash or three, a host name, an upper-case scheme, a query with a fragment, and a drive
    // letter.
    const char* const urls[] = {
        "file:///inside.txt",
        "file:inside.txt",
        "FILE://host/inside.txt",
        "file:///../sentinel.txt",
        "file:///%2e%2e/sentinel.txt",
        "file:///./inside.txt?query#fragment",
        "file:///sub/../inside.txt",
        "file:///tmp/krv-fuzz-download/sentinel.txt",
        "file:///C:/sentinel.txt",
        "file:///inside.txt%00.png",
        "file:///..%5csentinel.txt",
    };
    // Gives "url0" to "url10", in the order of the list.
    int i = 0;
    for (const char* url : urls)
        seed("file_url", "url" + std::to_string(i++), url);
}

// ---- A server's answers ----

void httpAnswerSeeds()
{
    // The first answer is consistent, with a length of 5 for "hello". Others disagree with their
    // own headers: "cut short" has 9 bytes where 1000 are announced, 99999999999 does not fit in
    // 32 bits, and the chunk size ffffffffffffffff is the largest 64-bit value, so adding anything
    // to it wraps. The HTTP/1.0 answer has no length at all, so its body ends when the connection
    // closes.
    const char* const answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.0 200 OK\r\n\r\nuntil the server hangs up",
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\ncut short",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx",
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nx",
        "not an answer at all",
    };
    // seed() writes in binary mode, so the CR LF pairs that end the header lines reach the file
    // unchanged.
    int i = 0;
    for (const char* answer : answers)
        seed("http_answer", "answer" + std::to_string(i++), answer);
}

// ---- Script file-system paths ----

void scriptFileSystemPathSeeds()
{
    // Only the text of the paths is written; none of the folders they name is made here.
    // "inside/../inside" comes back to "inside", while "/tmp/krv-fuzz-script-path/data/../outside"
    // resolves to a sibling of "data". The backslash entry holds single backslashes once the C++
    // escapes are read, and these separate folders on Windows but are ordinary name characters on
    // POSIX systems.
    const char* const paths[] = {
        "inside",
        "inside/../inside",
        "../outside",
        "escape",
        "escape/x",
        "/etc",
        "/tmp/krv-fuzz-script-path/data/inside",
        "/tmp/krv-fuzz-script-path/data/../outside",
        "/tmp/krv-fuzz-script-path/data/escape",
        "inside\\..\\..\\outside",
        "C:/x",
        ".",
    };
    // Gives "path0" to "path11", in the order of the list.
    int i = 0;
    for (const char* path : paths)
        seed("script_file_system_path", "path" + std::to_string(i++), path);
}

} // namespace KrvSeeds
