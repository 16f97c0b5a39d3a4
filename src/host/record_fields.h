/* The fields of every record the host and the policy share, each once: its name and the kind
 * of value it holds, in the order of the record.
 *
 * Each list is an X-macro: ZORAL_MSP_FIELDS(X) expands X(name, kind) for every field of MSP.
 * What is written field by field comes from these lists: the case file's reading and writing,
 * the payroll database's columns and row checks, the conversion between the C interface's
 * structs and the C++ buffers, the layout file's record lists (which the language packages are
 * checked against) and the tests' comparisons. records.h holds the C++ tables made from them and
 * the checks that tie the buffers of buffers.h and the structs of zoral.h to them.
 *
 * Kinds:
 *   Text    a text (std::string; zoral_text in C)
 *   Code    a concept code: a text of at most 4 characters
 *   Amount  a REAL amount (double)
 *   Whole   a LONG whole number (32-bit)
 *   Date    a day number (32-bit; 0 or less is the empty date)
 *   Tag     the host's own 64-bit tag of a loan
 *
 * Plain preprocessor lists, so that C (the layout printer) reads them as well as C++.
 */
#ifndef ZORAL_HOST_RECORD_FIELDS_H
#define ZORAL_HOST_RECORD_FIELDS_H

/* MSP: the employee loan. */
#define ZORAL_MSP_FIELDS(X) \
  X(EMPLEADO, Text)         \
  X(N_PRESTAMO, Text)       \
  X(Cuota, Amount)          \
  X(I, Amount)              \
  X(Vlr_Base, Amount)       \
  X(Tasa_A, Amount)         \
  X(Amortizacion, Whole)    \
  X(Per_I, Whole)           \
  X(F_Inicio, Date)         \
  X(F_Ult_Dscto, Date)      \
  X(F_Ult_Int, Date)        \
  X(Pag_Interes, Text)      \
  X(Calendar, Text)

/* CMP: the concepts the loan is charged under. */
#define ZORAL_CMP_FIELDS(X) \
  X(Cpto_K, Code)           \
  X(Cpto_I, Code)           \
  X(Cpto_A, Code)           \
  X(Vlr_I_Exc, Amount)      \
  X(Vlr_Min_A, Amount)

/* CPR: the payroll period. */
#define ZORAL_CPR_FIELDS(X) \
  X(F_Ini, Date)            \
  X(F_Fin, Date)

/* TNM: the payroll type. */
#define ZORAL_TNM_FIELDS(X) \
  X(Dias_P, Amount)         \
  X(Div_A, Amount)          \
  X(Fac_A, Amount)

/* LIB: one row of the loan ledger. */
#define ZORAL_LIB_FIELDS(X) \
  X(EMPLEADO, Text)         \
  X(N_PRESTAMO, Text)       \
  X(FECHA, Date)            \
  X(Marca, Text)            \
  X(Valor, Amount)          \
  X(Aplicado, Amount)

/* SLD: one balance of a loan under a concept (behind O_SLDMSP). */
#define ZORAL_SLD_FIELDS(X) \
  X(N_PRESTAMO, Text)       \
  X(CONCEPTO, Code)         \
  X(SALDO, Amount)

/* VSV: one system setting (behind LEERVSV). */
#define ZORAL_VSV_FIELDS(X) \
  X(NOMBRE, Text)           \
  X(VALOR, Text)

/* VCG: one variable of a payroll concept (behind VARCPTGEN). */
#define ZORAL_VCG_FIELDS(X) \
  X(CONCEPTO, Code)         \
  X(NOMBRE, Text)           \
  X(VALOR, Text)

/* TAB_N: one entry of the output queue; the policy sets Concepto and Valor, the host the
 * rest. */
#define ZORAL_TAB_N_FIELDS(X) \
  X(Concepto, Code)           \
  X(Valor, Amount)            \
  X(EMPLEADO, Text)           \
  X(N_PRESTAMO, Text)         \
  X(Loan, Tag)

/* Every record with a field list: R(record, list). */
#define ZORAL_RECORDS(R)          \
  R(MSP, ZORAL_MSP_FIELDS)        \
  R(CMP, ZORAL_CMP_FIELDS)        \
  R(CPR, ZORAL_CPR_FIELDS)        \
  R(TNM, ZORAL_TNM_FIELDS)        \
  R(LIB, ZORAL_LIB_FIELDS)        \
  R(SLD, ZORAL_SLD_FIELDS)        \
  R(VSV, ZORAL_VSV_FIELDS)        \
  R(VCG, ZORAL_VCG_FIELDS)        \
  R(TAB_N, ZORAL_TAB_N_FIELDS)

#endif /* ZORAL_HOST_RECORD_FIELDS_H */
