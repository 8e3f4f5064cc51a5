/*
 * Registers ConnectionData with Qt's meta-type system at program load, through a static
 * constructor function.
 */
#include "vpn/connectiondata.h"

namespace {

void registerConnectionDataMetaTypes()
{
    ConnectionData::registerMetaTypes();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerConnectionDataMetaTypes)

void ConnectionData::registerMetaTypes()
{
    qRegisterMetaType<ConnectionData>("ConnectionData");
}
