// The page of Plexora. Placeholder until the library screen lands.
