// The factory of the shell test library: a VST 2 plug-in of the shell over one test instrument,
// with a DC level of 0.25 and an impulse at every note-on.
#include "tests/plugin/shell/TestShell.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    auto* shell = new ShellTest::TestShell(
        audioMaster,
        R"({"vstid":"KrvS","name":"Shell Test","vendorName":"Wrenfield","productName":"Shell Test Library",
            "numInputs":0,"numOutputs":2,"isSynth":true})",
        R"([{"n":"Level"},{"n":"Pass inputs","cba":false},{"n":"Spare"}])");
    shell->active()->setParameter(ShellTest::TestInstrument::Level, 0.25f);
    return shell;
}
