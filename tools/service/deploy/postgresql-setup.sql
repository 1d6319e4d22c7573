-- A role and a database for halvex-service; run once as the PostgreSQL superuser:
--   sudo -u postgres psql -f postgresql-setup.sql
-- The service creates and migrates its tables itself at start. Over the local socket the role needs no
-- password (peer authentication maps the system user); for TCP, set one with \password halvex.
CREATE ROLE halvex LOGIN;
CREATE DATABASE halvex OWNER halvex;
