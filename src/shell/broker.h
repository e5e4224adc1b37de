// Telling KVLBroker that a booking arrived. The broker's main window stands
// behind a local socket named after its window class and caption; each
// notification is one line "1026 <station> <kind>". When no broker listens,
// nothing happens: the booking is in the file all the same.
#pragma once

#include <QString>

namespace zarvo {

inline constexpr const char* kBrokerWindowClass = "TFBrokerMainWindow";
inline constexpr const char* kBrokerCaption = "Broker";
inline constexpr int kBrokerMessage = 1026;

QString BrokerSocketName();
// Sends "1026 station kind"; false when no broker listens.
bool NotifyBrokerWindow(int station, int kind);

}  // namespace zarvo
