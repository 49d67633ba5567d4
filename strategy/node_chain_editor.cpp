#include "strategy/node_chain_editor.h"

NodeChainEditor node_chain_editor;
