#!/usr/bin/env bash
# A real backup of a sample office: a folder of documents and a few hundred
# XML invoices, a single file and a small Firebird database, into a local folder.
#   demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
demo=$build/demo
rm -rf "$demo/escritorio" "$demo/backups" "$demo/programa"
mkdir -p "$demo"

bash "$src/scripts/install-program-folder.sh" "$build" "$demo/programa" >/dev/null

office=$demo/escritorio
mkdir -p "$office/Documentos/Contratos" "$office/Fiscal/NFe" "$office/Banco"
for i in $(seq 1 12); do
  printf 'Contrato de prestação de serviços nº %d\nCliente: Cliente %d\nValor: R$ %d,00\n' "$i" "$i" $((i * 150)) \
    > "$office/Documentos/Contratos/contrato-$i.txt"
done
printf 'Data;Descrição;Valor\n' > "$office/Documentos/caixa.csv"
for i in $(seq 1 400); do printf '%02d/12/2026;Venda balcão %d;%d,90\n' $((i % 28 + 1)) "$i" $((i * 7)) >> "$office/Documentos/caixa.csv"; done
for i in $(seq 1 300); do
  cat > "$office/Fiscal/NFe/nfe-$(printf %05d "$i").xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<nfeProc versao="4.00"><NFe><infNFe Id="NFe3526120000000000000055001$(printf %09d "$i")"><ide><nNF>$i</nNF><dhEmi>2026-12-01T10:00:00-03:00</dhEmi></ide><emit><xNome>Escritório Modelo Ltda</xNome></emit><det nItem="1"><prod><xProd>Serviço de contabilidade</xProd><vProd>$((i * 3)).00</vProd></prod></det></infNFe></NFe></nfeProc>
XML
done
printf 'Senhas e acessos ficam no cofre, não aqui.\n' > "$office/Leia-me do escritório.txt"
db=$office/Banco/ESCRITORIO.FDB
isql-fb -q <<SQL >/dev/null
CREATE DATABASE '$db' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;
CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(80), CIDADE VARCHAR(40));
INSERT INTO CLIENTES VALUES (1, 'Padaria São João', 'Campinas');
INSERT INTO CLIENTES VALUES (2, 'Oficina Irmãos Souza', 'Jundiaí');
INSERT INTO CLIENTES VALUES (3, 'Mercado Bom Preço', 'Sorocaba');
COMMIT;
SQL

# The sample configuration goes into ROZORUZA.FDB through the command line,
# and the backup runs from it, as the run button of the desktop program does.
cli() { ROZORUZA_HOME=$demo/programa "$demo/programa/rozoruza-cli" "$@"; }
cli config set CNPJ 11.222.333/0001-81 NOME "Escritório Modelo Ltda" BACK_NOME "Demonstração" \
  LOCAL_BACKUP true LOCAL_PASTA "$demo/backups" LOCAL_APAGAR true LOCAL_DIAS 30 \
  BACK_ENVIAR false EMAIL_ENVIAR false USARRAR false >/dev/null
for f in $(cli folders list | awk '{print $1}' | grep -E '^[0-9]+$' || true); do cli folders remove "$f" >/dev/null; done
cli folders add "$office/Documentos" >/dev/null
cli folders add "$office/Fiscal" >/dev/null
cli files add "$office/Leia-me do escritório.txt" >/dev/null
cli databases add --server "" --port 0 --database "$db" --firebird3 >/dev/null
echo "Configuração gravada em $demo/programa/ROZORUZA.FDB:"
cli folders list
cli files list
cli databases list
echo
start=$(date +%s.%N)
cli backup
end=$(date +%s.%N)

archive=$(ls -t "$demo/backups"/*.zip | head -n 1)
unzip -tq "$archive" >/dev/null
echo
echo "Arquivo de backup: $archive"
echo "Tamanho: $(stat -c %s "$archive") bytes; tempo: $(python3 -c "print(round($end - $start, 2))") s"
echo "Informações: ${archive%.zip}.inf"
