/*
 * Compares URL and destinations as exact strings, so two spellings of one path differ.
 */
#include "sampler/download/FileDownloadDefinition.h"

namespace Sunfold {

bool FileDownloadDefinition::operator==(const FileDownloadDefinition& other) const
{
    return url == other.url && destination == other.destination && secondDestination == other.secondDestination;
}

} // namespace Sunfold
