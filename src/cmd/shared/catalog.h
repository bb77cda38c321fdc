// What the platform offers by name: the web-app templates a deploy may
// name, and the databases and database UIs an attach may add. Completion
// offers them where a command takes one.
#pragma once

#include <string>
#include <vector>

namespace tw::cmd {

// --- Interface ---

// wordpress, prestashop, ghost, nextcloud, mediawiki, matomo, gitea, n8n.
const std::vector<std::string>& KnownTemplates();
// shared-mariadb, mariadb, postgres, mongodb, valkey.
const std::vector<std::string>& DatabaseKinds();
// phpmyadmin, pgadmin, mongo-express, redis-commander.
const std::vector<std::string>& DatabaseUIs();

}  // namespace tw::cmd
