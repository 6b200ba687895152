// What the rest of the front end may use of the company feature.
export { CompanySelect } from "./CompanySelect";
export { CompanySwitcher } from "./CompanySwitcher";
export { CreateCompanyDialog } from "./CreateCompanyDialog";
export {
  ACTIVE_COMPANY_KEY,
  rescopeToCompany,
  useActiveCompany,
  useActiveCompanyId,
  useAuthCompanies,
  useCreateCompany,
  useSetActiveCompany,
} from "./useCompany";
