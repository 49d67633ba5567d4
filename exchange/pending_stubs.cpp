// Placeholders for client operations whose real implementations are still to be
// written (chart history, account reads, paper-account files). They do nothing,
// so the client core links and runs on its own. Delete each one when its real
// implementation lands in its own file.
#include "exchange/binance_client.h"

void BinanceClient::fetch_portfolio(int32_t) {}
void BinanceClient::fetch_orders(int32_t) {}
