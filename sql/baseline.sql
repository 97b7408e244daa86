-- The schema a new ROZORUZA.FDB starts with: every table and column of the
-- configuration database except those that the program's schema upgrades add
-- at its first start (the ARQUIVOS table, CONFIG.IFILES, CONFIG.USARRAR,
-- CONFIG.PASTASVELTARA, CONFIG.PASTAOUTROS, BANCOS.FIREBIRD3 and the run
-- counters of LOGS). The database is created with DEFAULT CHARACTER SET
-- WIN1252 by scripts/create-config-db.sh.

create domain dpasta as varchar(255);

create table config (
  codi          integer not null constraint pk_config primary key,
  cnpj          varchar(18),
  nome          varchar(90),
  iniciar       boolean default true,
  detalhes      boolean default false,
  senha_prot    varchar(90),
  hora1         varchar(5),
  hora2         varchar(5),
  hora3         varchar(5),
  hora4         varchar(5),
  back_nome     varchar(90),
  back_enviar   boolean default false,
  back_senha    varchar(90),
  local_backup  boolean default true,
  local_pasta   varchar(255),
  local_apagar  boolean default true,
  local_dias    integer default 30,
  email_enviar  boolean default true,
  email_para    varchar(90),
  iubackup      timestamp,
  icompactado   bigint default 0
);

create table bancos (
  codi      integer not null constraint pk_bancos primary key,
  servidor  varchar(90) default 'localhost',
  porta     integer default 3050,
  banco     varchar(255),
  ativo     boolean default true
);

create table pastas (
  codi   integer not null constraint pk_pastas primary key,
  nome   dpasta,
  ativa  boolean default true
);

create table logs (
  codi  integer not null constraint pk_logs primary key,
  data  timestamp default current_timestamp,
  info  blob sub_type text,
  html  blob sub_type text
);

commit;
