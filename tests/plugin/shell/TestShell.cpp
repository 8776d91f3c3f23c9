/*
 * Builds a shell from two description texts and fills it with test instruments, the first one made
 * being active and the others spare. A text that does not parse throws before any instrument
 * exists.
 */
#include "tests/plugin/shell/TestShell.h"

#include <stdexcept>

namespace ShellTest {

Descriptions::Descriptions(const std::string& pluginText, const std::string& parametersText)
{
    if (!plugin.fromString(pluginText))
        throw std::runtime_error("bad plug-in description: " + pluginText);
    if (!parameters.fromString(parametersText))
        throw std::runtime_error("bad parameters: " + parametersText);
}

TestShell::TestShell(audioMasterCallback audioMaster, const std::string& plugin, const std::string& parameters,
                     int instruments, Sunfold::LocalEvents* hub)
    : Descriptions(plugin, parameters),
      VstPlugin(audioMaster, hub ? hub : new Sunfold::LocalEvents(nullptr), &this->plugin, &this->parameters)
{
    for (int i = 0; i < instruments; ++i) {
        auto* instrument = new TestInstrument("instrument" + std::to_string(i));
        if (!adoptInstrument(instrument)) {
            // A refused instrument still belongs to this loop, which frees it and settles for
            // those already adopted.
            delete instrument;
            break;
        }
        instrument->attachToEvents(getEvents());
        instruments_.push_back(instrument);
    }
    if (!instruments_.empty()) {
        // The pool hands out the object adopted last; take the first one made.
        std::vector<Sunfold::InternalPlugin*> taken;
        // Empties the pool: with three instruments, number 0 becomes active and 1 and 2 go back.
        while (Sunfold::InternalPlugin* spare = takeSpareInstrument())
            taken.push_back(spare);
        setActiveInstrument(instruments_.front());
        const auto lock = lockTailList();
        for (Sunfold::InternalPlugin* spare : taken)
            if (spare != instruments_.front())
                getInstrumentPool().giveBack(spare);
    }
}

} // namespace ShellTest
