package zoral;

import java.lang.foreign.MemoryLayout;
import java.lang.foreign.StructLayout;
import java.lang.foreign.ValueLayout;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The structs of zoral.h as the foreign memory API sees them, laid out as a C compiler lays
 * them out (each member at its natural alignment). The tests check every size, alignment and
 * offset here against the layout file generated from the header (share/zoral/layout.json);
 * {@code java -cp zoral.jar zoral.Layouts} prints them.
 */
public final class Layouts {
  private Layouts() {}

  static final ValueLayout.OfInt U32 = ValueLayout.JAVA_INT, I32 = ValueLayout.JAVA_INT;
  static final ValueLayout.OfLong I64 = ValueLayout.JAVA_LONG, SIZE_T = ValueLayout.JAVA_LONG;
  static final ValueLayout.OfDouble F64 = ValueLayout.JAVA_DOUBLE;
  static final java.lang.foreign.AddressLayout PTR = ValueLayout.ADDRESS;

  /** The interface version these layouts are zoral.h's of, and the status codes used here. */
  public static final int INTERFACE_VERSION = 2;
  public static final int OK = 0, ERROR_MEMORY = 7, TEXT_ADJUSTED = 8, ERROR_DOCUMENT = 9, ERROR_MODULE = 10, SELECTION_FAILED = 12;
  /** The codes that are warnings (the call ran, its result is valid). */
  static final String[] WARNINGS = {"ZORAL_TEXT_ADJUSTED", "ZORAL_SELECTION_FAILED"};

  /** Every struct, by its C name. Each member is given with its C type, as zoral.h has it. */
  static final Map<String, StructLayout> STRUCTS = new LinkedHashMap<>();

  public static final StructLayout TEXT = struct("zoral_text", "data", PTR, "const char *", "size", SIZE_T, "size_t");
  public static final StructLayout MSP = struct("zoral_msp",
      "size", U32, "uint32_t", "EMPLEADO", TEXT, "zoral_text", "N_PRESTAMO", TEXT, "zoral_text",
      "Cuota", F64, "double", "I", F64, "double", "Vlr_Base", F64, "double", "Tasa_A", F64, "double",
      "Amortizacion", I32, "int32_t", "Per_I", I32, "int32_t", "F_Inicio", I32, "zoral_day",
      "F_Ult_Dscto", I32, "zoral_day", "F_Ult_Int", I32, "zoral_day",
      "Pag_Interes", TEXT, "zoral_text", "Calendar", TEXT, "zoral_text");
  public static final StructLayout CMP = struct("zoral_cmp",
      "size", U32, "uint32_t", "Cpto_K", TEXT, "zoral_text", "Cpto_I", TEXT, "zoral_text",
      "Cpto_A", TEXT, "zoral_text", "Vlr_I_Exc", F64, "double", "Vlr_Min_A", F64, "double");
  public static final StructLayout CPR = struct("zoral_cpr",
      "size", U32, "uint32_t", "F_Ini", I32, "zoral_day", "F_Fin", I32, "zoral_day");
  public static final StructLayout TNM = struct("zoral_tnm",
      "size", U32, "uint32_t", "Dias_P", F64, "double", "Div_A", F64, "double", "Fac_A", F64, "double");
  public static final StructLayout LIB = struct("zoral_lib",
      "size", U32, "uint32_t", "EMPLEADO", TEXT, "zoral_text", "N_PRESTAMO", TEXT, "zoral_text",
      "FECHA", I32, "zoral_day", "Marca", TEXT, "zoral_text", "Valor", F64, "double",
      "Aplicado", F64, "double");
  public static final StructLayout TAB_N = struct("zoral_tab_n",
      "size", U32, "uint32_t", "Concepto", TEXT, "zoral_text", "Valor", F64, "double",
      "EMPLEADO", TEXT, "zoral_text", "N_PRESTAMO", TEXT, "zoral_text", "Loan", I64, "int64_t");
  public static final StructLayout OUTPUT_QUEUE = struct("zoral_output_queue",
      "size", U32, "uint32_t", "user", PTR, "void *", "add", PTR, "function");
  public static final StructLayout TRACE_FILE = struct("zoral_trace_file",
      "size", U32, "uint32_t", "user", PTR, "void *", "add", PTR, "function");
  public static final StructLayout LEDGER = struct("zoral_ledger",
      "size", U32, "uint32_t", "user", PTR, "void *", "send", PTR, "function", "next", PTR, "function");
  public static final StructLayout SERVICES = struct("zoral_services",
      "size", U32, "uint32_t", "user", PTR, "void *", "LEERVSV", PTR, "function",
      "VARCPTGEN", PTR, "function", "O_SLDMSP", PTR, "function", "O_FCHCOMERCIAL", PTR, "function",
      "FNSQLFMT", PTR, "function");
  public static final StructLayout PLATFORM = struct("zoral_platform",
      "size", U32, "uint32_t", "user", PTR, "void *", "stop_message", PTR, "function",
      "set_clipboard", PTR, "function");
  public static final StructLayout BINDING = struct("zoral_binding",
      "version", U32, "uint32_t", "size", U32, "uint32_t", "MSP", PTR, "zoral_msp *",
      "CMP", PTR, "const zoral_cmp *", "CPR", PTR, "const zoral_cpr *", "TNM", PTR, "const zoral_tnm *",
      "TAB_N", PTR, "const zoral_tab_n *", "GLO_TAB_N", PTR, "const zoral_output_queue *",
      "RRU", PTR, "const zoral_trace_file *", "ACCESS_LIB", PTR, "const zoral_ledger *",
      "services", PTR, "const zoral_services *", "platform", PTR, "const zoral_platform *");
  public static final StructLayout RESULT = struct("zoral_result",
      "status", I32, "int", "data", PTR, "char *", "size", SIZE_T, "size_t");
  public static final StructLayout BATCH_ITEM = struct("zoral_batch_item",
      "status", I32, "int", "offset", SIZE_T, "size_t", "size", SIZE_T, "size_t");
  public static final StructLayout BATCH = struct("zoral_batch",
      "size", U32, "uint32_t", "items", PTR, "zoral_batch_item *", "count", SIZE_T, "size_t",
      "data", PTR, "char *", "data_size", SIZE_T, "size_t", "kept", PTR, "void *");

  /** A C struct: members at their natural alignment, the size a multiple of the largest. */
  private static StructLayout struct(String name, Object... members) {
    List<MemoryLayout> parts = new ArrayList<>();
    long offset = 0, align = 1;
    for (int i = 0; i < members.length; i += 3) {
      MemoryLayout m = ((MemoryLayout) members[i + 1]).withName((String) members[i]);
      long a = m.byteAlignment();
      if (offset % a != 0) {
        parts.add(MemoryLayout.paddingLayout(a - offset % a));
        offset += a - offset % a;
      }
      parts.add(m);
      offset += m.byteSize();
      align = Math.max(align, a);
    }
    if (offset % align != 0) parts.add(MemoryLayout.paddingLayout(align - offset % align));
    StructLayout s = MemoryLayout.structLayout(parts.toArray(MemoryLayout[]::new)).withName(name);
    STRUCTS.put(name, s);
    return s;
  }

  static long offset(StructLayout s, String member) {
    return s.byteOffset(MemoryLayout.PathElement.groupElement(member));
  }

  /** Prints "struct NAME SIZE ALIGN", "field NAME.MEMBER OFFSET SIZE", "constant NAME VALUE"
   *  and "warnings NAME..." lines. */
  public static void main(String[] args) {
    System.out.println("constant ZORAL_INTERFACE_VERSION " + INTERFACE_VERSION);
    System.out.println("constant ZORAL_OK " + OK);
    System.out.println("constant ZORAL_ERROR_MEMORY " + ERROR_MEMORY);
    System.out.println("constant ZORAL_TEXT_ADJUSTED " + TEXT_ADJUSTED);
    System.out.println("constant ZORAL_ERROR_DOCUMENT " + ERROR_DOCUMENT);
    System.out.println("constant ZORAL_ERROR_MODULE " + ERROR_MODULE);
    System.out.println("constant ZORAL_SELECTION_FAILED " + SELECTION_FAILED);
    System.out.println("warnings " + String.join(" ", WARNINGS));
    for (var e : STRUCTS.entrySet()) {
      StructLayout s = e.getValue();
      System.out.println("struct " + e.getKey() + " " + s.byteSize() + " " + s.byteAlignment());
      for (MemoryLayout m : s.memberLayouts()) {
        if (m.name().isEmpty()) continue;
        String member = m.name().get();
        System.out.println("field " + e.getKey() + "." + member + " " + offset(s, member) + " " + m.byteSize());
      }
    }
  }
}
